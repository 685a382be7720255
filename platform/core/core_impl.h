// The platform C library's implementation, in C++, behind the C functions of
// platform/ylibc.h. The exported C functions are thin wrappers around these;
// test doubles that record calls forward to them for the real effect.
#pragma once

#include <stdio.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/ylibc.h"

namespace yelt::core {

// Last error of the calling thread.
void ErrSet(int code, const char* file, int line);
int ErrGet();
const char* ErrorGetFile();
int ErrorGetLine();

int FileExist(const char* path);

YLIBCSzHash* SzHashAlloc(int size);
int SzHashSetValue(YLIBCSzHash** hash, const char* key, const char* value);
const char* SzHashGetValue(const YLIBCSzHash* hash, const char* key);
void SzHashFree(YLIBCSzHash* hash);
int FileSetKeys(const char* path, const YLIBCSzHash* hash, int flags, const char* lineFormat);

int UnicodeIsUTF8(const char* text);
int FileUTF8BomStrip(const char* path);

// How long a program that the library starts and waits for (Exec, Popen up
// to Pclose) may run before it is killed.
inline constexpr std::chrono::milliseconds kExecBound = std::chrono::seconds(60);

// The bound in force for programs started from now on: kExecBound, unless a
// test has shortened it.
std::chrono::milliseconds ExecBound();
// Test hook: sets the bound for programs started from now on, so that a test
// of a program that never ends need not take a minute. A bound of zero or
// less restores kExecBound.
void SetExecBoundForTests(std::chrono::milliseconds bound);

// `args` are the program's arguments after its name.
int Exec(const char* program, int options, const std::vector<std::string>& args);
FILE* Popen(const char* program, const char* mode, const std::vector<std::string>& args);
int Pclose(FILE* stream);

int StrTrimSpace(const char* text, char* out);
int MkdirP(const char* path, int failIfExists, int flags, int uid, int gid, int mode);

}  // namespace yelt::core
