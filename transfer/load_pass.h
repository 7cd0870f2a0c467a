// The L pass: loads every area's stored messages into its message base.
#ifndef VADIZOD_TRANSFER_LOAD_PASS_H_
#define VADIZOD_TRANSFER_LOAD_PASS_H_

void LOAD_PASS();

#endif  // VADIZOD_TRANSFER_LOAD_PASS_H_
