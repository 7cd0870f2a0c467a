// The D pass: erases every area's stored messages without loading them.
#ifndef VADIZOD_TRANSFER_DELETE_PASS_H_
#define VADIZOD_TRANSFER_DELETE_PASS_H_

void DELETE_PASS();

#endif  // VADIZOD_TRANSFER_DELETE_PASS_H_
