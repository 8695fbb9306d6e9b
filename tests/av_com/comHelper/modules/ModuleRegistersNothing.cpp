// A component library whose entry registers no class.
#include "av_com/comHelper/ZVComManagerInterface.h"

extern "C" __attribute__((visibility("default"))) void reg_com_manager_c(ZVComManagerInterface*, ZVComModuleRecord*) {}
