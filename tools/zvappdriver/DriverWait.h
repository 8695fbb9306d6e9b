// Waiting as a user waits: the event loop runs (a local QEventLoop, so
// that the application's quit ends the wait at once rather than at its
// time-out) until the condition holds or the time is up.
//
// GUI thread.
#pragma once

#include <functional>

// true when done() held before the time-out (checked every 10 ms).
bool DriverWaitUntil(const std::function<bool()>& done, int timeout_ms);

// Lets the events already posted run (a button reports its click on the
// next pass of the event loop).
void DriverSettle();
