// The bounded copy the SDK core uses to move a session record's fixed text
// field into the same field of its own copy of that record.
//
// Threads: a pure function, callable from any thread.
#pragma once

#include <cstddef>
#include <cstring>

// Copies the text of from into to.  A fixed text field of the session
// records may be full, with no terminating NUL: the copy then stops at the
// field's end (or one short of to's end) and to stays terminated.  The
// target is never shorter than the source, so no text a record can hold
// is cut, except the last byte of a full field of the same size.
template <size_t N, size_t M>
void CGlobal_CopyText(char (&to)[N], const char (&from)[M]) {
  static_assert(N >= M);
  const size_t n = strnlen(from, M < N ? M : N - 1);
  memcpy(to, from, n);
  to[n] = '\0';
}
