// The application's own windows, as the window factory's functions: the
// one place that knows every window class.  The program and the tests
// start from this table; a window opens another only through the factory
// it finds in the application context.
//
// GUI thread only.
#pragma once

#include "app/WindowFactory.h"

WindowFactory AppWindows();
