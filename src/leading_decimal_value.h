/*
 * Reads a string's leading decimal number, clamped to int32_t's range; no digits give 0.
 */
#ifndef LEADING_DECIMAL_VALUE_H
#define LEADING_DECIMAL_VALUE_H

#include <stdint.h>

int32_t leading_decimal_value(const char *text);

#endif
