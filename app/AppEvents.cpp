#include "app/AppEvents.h"
