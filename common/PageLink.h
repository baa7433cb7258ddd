#pragma once
// What the pages decide around the link, which itself only reports: what the
// user is told and what is kept in the profile when a page opens the link.
#include "PlcLink.h"

#include <string>

// Opens the link for a page. A link open already is not opened again: the
// user is told so and 0 returned. An Ethernet link's address and port go
// into the profile before it opens, so the next start shows what was last
// tried, answered or not. 1 when the link is open.
int OpenLinkForPage(PlcLink& link);

// Tells the user when settings that need machine-wide rights cannot be saved here.
void CheckAdminRights();

// The status line's text for an upload's result (0 finished, 1 status read
// failed, 2 queue not supported, 3 queue empty, anything else unknown).
std::string GetResultText(int result);
