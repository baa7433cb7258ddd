#include "Cli.h"

#include <unistd.h>

int main(int argc, char** argv) {
    cli::InstallStopHandlers();
    cli::Console console;
    console.errIsTerminal = ::isatty(STDERR_FILENO) == 1;
    return cli::Run(argc, argv, console);
}
