// Descriptors, open-file limit, system errors and shared libraries.
#pragma once

// Closes the descriptor when it is not 0.
void ZVCloseHandle_C(int descriptor);

// Raises the soft open-file limit to 65536, or to the hard limit when that is
// lower.  The hard limit is never changed.  1 on success.
int ZVSetMaxOpenFiles_C();

// Adds O_NONBLOCK to the descriptor's flags; 0 when they cannot be read.
int ZVSetNonBlocking_C(int descriptor);

// Clears non-blocking mode (FIONBIO); returns 1.
int ZVSetBlocking_C(int socket);

// The calling thread's last system error number.
int ZVGetLastError_C();

// Opens a shared library with lazy binding; null on failure (logged).
void* ZVLoadLibrary_C(const char* path);
void* ZVGetProcAddress_C(void* library, const char* name);
void ZVFreeLibrary_C(void* library);
