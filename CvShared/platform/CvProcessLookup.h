// Processes by id and by command name, read from the kernel's process table. The command name is the short
// name the kernel keeps for a process (what `ps -o comm=` shows), at most kCvProcessNameLength characters.
#pragma once

#include <cstddef>
#include <sys/types.h>

#include "CvShared/core/NObject.h"

class NString;

// The longest command name the kernel keeps; longer names are compared by this many leading characters.
inline constexpr size_t kCvProcessNameLength = 15;

// Results of CvPidsOfProcessNamed.
inline constexpr int kCvPidsFound = 0;
inline constexpr int kCvPidsNoneFound = -1;
inline constexpr int kCvPidsBadArgument = -2;
inline constexpr int kCvPidsTableUnreadable = -3;
inline constexpr int kCvPidsTooMany = -5;

// The command name of the process, or null when there is no such process.
NSmartPtr<NString> CvProcessNameOfPid(pid_t pid);

// Fills pids with the ids of every process whose command name equals the name's first kCvProcessNameLength
// characters and stores how many in count. kCvPidsFound when at least one matched; kCvPidsNoneFound when none;
// kCvPidsBadArgument for a null argument or no capacity; kCvPidsTableUnreadable (errno in error) when the table
// cannot be read; kCvPidsTooMany when more match than fit (the first capacity are stored).
int CvPidsOfProcessNamed(const char* name, pid_t* pids, size_t capacity, size_t* count, int* error);

// The id of the one process of that name, or -1 when there is none or more than one.
pid_t CvPidOfProcessNamed(const char* name);
