#include "Cli.h"

int main(int argc, char** argv) {
    cli::InstallStopHandlers();
    cli::Console console;
    console.errIsTerminal = cli::ErrorIsTerminal();
    return cli::Run(argc, argv, console);
}
