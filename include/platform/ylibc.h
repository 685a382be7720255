// The platform's C library: files, string hashes, key files, UTF-8, running
// programs, trimming, directories, and the last error of a failing call.
#pragma once

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// Every failing call below records its error: a code, the source file and the
// line where it was raised. The codes are errno values, or YLIBC_ERR_* below.
#define YLIBC_ERR_EXIT_STATUS 0x1001   // a program exited with a non-zero status
#define YLIBC_ERR_SIGNALED 0x1002      // a program was ended by a signal
#define YLIBC_ERR_TIMEOUT 0x1003       // a program outlived its bound and was killed
#define YLIBC_ERR_BAD_ARGUMENT 0x1004  // a null or malformed argument
#define YLIBC_ERR_FORMAT 0x1005        // a file or text not in the expected form

int YLIBCErrGet(void);
const char* YLIBCErrorGetFile(void);
int YLIBCErrorGetLine(void);

// Non-zero when something exists at the path.
int YLIBCFileExist(const char* path);

// A hash of text keys and text values. `size` is the expected number of keys.
typedef struct YLIBCSzHash YLIBCSzHash;
YLIBCSzHash* YLIBCSzHashAlloc(int size);
// Sets key to value; may replace *hash. < 0 on failure.
int YLIBCSzHashSetValue(YLIBCSzHash** hash, const char* key, const char* value);
// The value of key, or NULL.
const char* YLIBCSzHashGetValue(const YLIBCSzHash* hash, const char* key);
void YLIBCSzHashFree(YLIBCSzHash* hash);

// Sets the hash's keys in the key file at path. A key's line is the one that
// starts with the key and '='; it is replaced by `lineFormat` filled with the
// key and the value (in that order), or appended when there is none. Every other
// line is kept byte for byte; a missing file is created; the file is replaced
// atomically. `flags` is reserved and must be 0. < 0 on failure.
int YLIBCFileSetKeys(const char* path, const YLIBCSzHash* hash, int flags, const char* lineFormat);

// Non-zero when the NUL-terminated text is valid UTF-8 (strict: no overlong
// forms, no surrogates, nothing past U+10FFFF).
int YLIBCUnicodeIsUTF8(const char* text);
// Removes a UTF-8 byte-order mark from the start of the file, in place and
// atomically, keeping its mode and owner. 0 also when there is none.
int YLIBCFileUTF8BomStrip(const char* path);

// Option bits of YLIBCExecl.
#define YLIBC_EXEC_WAIT 0x01          // wait for the program (bounded)
#define YLIBC_EXEC_CHECK_STATUS 0x02  // a non-zero exit status or a signal fails the call
#define YLIBC_EXEC_SEARCH_PATH 0x04   // look the program up in PATH
#define YLIBC_EXEC_STDIN_NULL 0x08    // standard input from /dev/null
#define YLIBC_EXEC_STDOUT_NULL 0x10   // standard output to /dev/null
#define YLIBC_EXEC_STDERR_NULL 0x20   // standard error to /dev/null
#define YLIBC_EXEC_CLOSE_FDS 0x80     // no other descriptor reaches the program
#define YLIBC_EXEC_DEFAULT 0xBB       // all of the above but the PATH search

// Runs program with the arguments that follow, a NULL-terminated list of
// texts, each passed as one argument; never through a shell. The result is the
// program's exit status (0) with YLIBC_EXEC_CHECK_STATUS, else >= 0; < 0 on failure.
int YLIBCExecl(const char* program, int options, ...);
// Runs program with up to four arguments (the first NULL ends the list), with
// YLIBC_EXEC_DEFAULT. 0 on success, < 0 on failure.
int YLIBCExec(const char* program, const char* arg1, const char* arg2, const char* arg3, const char* arg4);
// Starts program with the NULL-terminated argument list that follows and
// returns a stream of its standard output (mode "r") or standard input ("w");
// NULL on failure.
FILE* YLIBCPopen(const char* program, const char* mode, ...);
// Closes the stream and waits (bounded) for the program: its exit status, < 0
// on failure.
int YLIBCPclose(FILE* stream);

// Copies `text` to `out` without the white space at both ends; the two may be
// the same buffer. `out` must hold strlen(text) + 1 bytes. < 0 on failure.
int YLIBCStrTrimSpace(const char* text, char* out);

// Makes the directory and its missing parents, with `mode` for those it makes.
// failIfExists 0: an existing directory is success. flags reserved (0). uid or
// gid other than -1: the owner given to the directories it makes. < 0 on failure.
int YELTFSMkdirP(const char* path, int failIfExists, int flags, int uid, int gid, int mode);

#ifdef __cplusplus
}
#endif
