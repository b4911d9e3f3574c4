// service/rows.cpp — row transfer: row blocks, bound fetches, row-wise fetch and the
// single-value getters that read long values in chunks.
#include "service.h"
#include "service_functions.h"

int32_t ALIGNBUF(SQLLEN size) {
  SQLLEN x = size + 1 >= 255 ? 256 : size + 1;
  if (x > 0 && x % 4) x += 4 - x % 4;
  return static_cast<int32_t>(x);
}
