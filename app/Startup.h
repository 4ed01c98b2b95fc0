#pragma once

// The start-up sequence after the brand gate: fetch the configuration, then run the wizard or
// tell the user that an internet connection is required. Returns the program's exit code.
int RunStartup();
