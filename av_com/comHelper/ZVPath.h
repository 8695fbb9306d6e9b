// Path and file helpers.  Paths may be written with backslashes; each one is
// turned into a slash before the path is used.
#pragma once

#include <cstddef>

inline constexpr size_t kZVPathMax = 256;

// Turns every backslash into a slash, in place.
void ZVConvertSlash_C(char* path);

// The text up to and including the last slash or backslash (empty when there
// is none), and the text after it (the whole text when there is none).  Both
// write at most out_size bytes and always terminate the output.
void ZVGetFileDir_C(const char* path, char* out, size_t out_size = kZVPathMax);
void ZVGetFileName_C(const char* path, char* out, size_t out_size = kZVPathMax);

// Creates every missing directory of path.  Returns 1 only when the whole path
// exists as a directory afterwards.  New folders get the given mode (0700 by
// default: most of them hold configuration that may carry secrets).  A
// prefix ending in '.', '/' or ':' is not created on its own.  Paths of
// kZVPathMax characters or more are refused.
int ZVCreateDirectory_C(const char* path, unsigned mode = 0700);

// Converts the slashes in place and removes the file; 1 on success.
int ZVDeleteFile_C(char* path);

// 1 when the path exists and its size is not 0.
int ZVFileHasData_C(const char* path);

// Copies in 1024-byte blocks; 1 on success, 0 (with a log line) when either
// file cannot be opened or a write falls short.  With the default mode a new
// destination follows the umask; any other mode is what the destination gets
// whether it is new or not, so a copy of a file that can hold a secret is
// 0600 from its first byte.
inline constexpr unsigned kZVCopyFollowUmask = 0666;
int ZVCopyFile_C(const char* source, const char* destination, unsigned mode = kZVCopyFollowUmask);

// The executable's directory with a trailing slash, or the folder set with
// ZVSetModuleDir_C.  When it cannot be read the buffer keeps what it held.
// Never writes past size; always terminated.
void ZVGetModuleDir_C(char* buffer, size_t size = kZVPathMax);

// Replaces the program folder for the whole process (tests and tools that
// carry their default settings files elsewhere); a slash is appended when
// missing.  Null or empty goes back to the executable's folder.  Call before
// the threads that read it start.
void ZVSetModuleDir_C(const char* directory);
