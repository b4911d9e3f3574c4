// fuzz/http_form_fuzz.cpp — libFuzzer target for the decoding of posted form data and of the
// items of the access lists.
//
// It links the administration server's library and calls the form code as the pages do.
#include <cstdint>
#include <cstring>
#include <vector>

#include "http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size >= HTTP_POST_BUFFER) return 0;
  std::vector<char> text(data, data + size);
  std::vector<attr_pair> pairs;
  split_form_fields(text.data(), size, &pairs);
  for (const attr_pair &pair : pairs) {
    size_t at = 0;
    tavs_check_ip_address(pair.value.c_str(), 0, &at);
    if (at > pair.value.size()) __builtin_trap();
    ip_exists_in_list(pair.value.c_str(), pair.name.c_str());
  }
  freeup_attr_pairs(&pairs);
  std::vector<char> in_place(data, data + size);
  in_place.push_back('\0');
  size_t decoded = urlunencode(in_place.data());
  if (decoded > size || in_place[decoded] != '\0') __builtin_trap();
  return 0;
}
