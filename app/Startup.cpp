#include "app/Startup.h"

// Replaced by the full start-up sequence together with the wizard.
int RunStartup()
{
    return 0;
}
