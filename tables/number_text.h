// The one writer of numbers as the system's texts and numeric fields hold
// them: right-aligned in a width, rounded half away from zero to the given
// decimals, asterisks when the number does not fit.
#ifndef VADIZOD_TABLES_NUMBER_TEXT_H_
#define VADIZOD_TABLES_NUMBER_TEXT_H_

#include <string>

namespace tables {

std::string NumberText(double n, int width, int decimals);

}  // namespace tables

#endif  // VADIZOD_TABLES_NUMBER_TEXT_H_
