// Korvane: data-log queues of a PLC, uploaded, exported and monitored.
#include "KorvaneMain.h"

int main(int argc, char** argv) {
    return KorvaneMain(argc, argv);
}
