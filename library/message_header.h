// The header of a stored message, as FTS-0001 lays it out: its first 190
// bytes, kept unchanged as the HEADER field of the message's record. Where
// the texts that the program reads or writes stand in it, each ending at its
// first zero byte within its width; the numbers after them (net addresses,
// attributes) are never examined.
#ifndef VADIZOD_LIBRARY_MESSAGE_HEADER_H_
#define VADIZOD_LIBRARY_MESSAGE_HEADER_H_

#include <cstddef>

// The header's length; the body begins after it.
constexpr size_t kHeaderLength = 190;
// The sender's and the addressee's names.
constexpr size_t kHeaderFromOffset = 0;
constexpr size_t kHeaderToOffset = 36;
constexpr size_t kHeaderNameWidth = 36;
// The subject.
constexpr size_t kHeaderSubjectOffset = 72;
constexpr size_t kHeaderSubjectWidth = 72;
// The date text ("DD Mmm YY  HH:MM:SS").
constexpr size_t kDateTextOffset = 144;
constexpr size_t kDateTextWidth = 20;

static_assert(kHeaderToOffset == kHeaderFromOffset + kHeaderNameWidth &&
              kHeaderSubjectOffset == kHeaderToOffset + kHeaderNameWidth &&
              kDateTextOffset == kHeaderSubjectOffset + kHeaderSubjectWidth &&
              kDateTextOffset + kDateTextWidth <= kHeaderLength);

#endif  // VADIZOD_LIBRARY_MESSAGE_HEADER_H_
