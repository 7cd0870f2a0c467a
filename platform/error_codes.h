// The codes of the standard error report, each written once: subsystem "DBF"
// for the table engine's failures, "BASE" for the system's own findings.
#ifndef VADIZOD_PLATFORM_ERROR_CODES_H_
#define VADIZOD_PLATFORM_ERROR_CODES_H_

namespace platform {

inline constexpr char kDbfSubsystem[] = "DBF";
inline constexpr int kDbfOpenError = 1001;
inline constexpr int kDbfCreateError = 1002;
inline constexpr int kDbfReadError = 1003;
inline constexpr int kDbfWriteError = 1004;
inline constexpr int kDbfCorruption = 1012;
inline constexpr int kDbfExclusiveRequired = 1020;
inline constexpr int kDbfLockRequired = 1021;
inline constexpr int kDbfDataWidth = 1022;

inline constexpr char kBaseSubsystem[] = "BASE";
inline constexpr int kBaseCreateError = 2006;     // a memory-variable file not saved
inline constexpr int kBaseDataTypeError = 2007;   // a field of another type than the program's
inline constexpr int kBaseDataWidthError = 2008;  // a field narrower than the program's
inline constexpr int kBaseMemoryLow = 2009;
inline constexpr int kBaseNoSuchField = 2010;  // a system table without a field the program reads
inline constexpr int kBaseEraseError = 2011;   // a stored message loaded and not erased

}  // namespace platform

#endif  // VADIZOD_PLATFORM_ERROR_CODES_H_
