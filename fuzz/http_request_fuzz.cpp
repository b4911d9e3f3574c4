// fuzz/http_request_fuzz.cpp — libFuzzer target for the administration server's request
// parser: any bytes of a first read must parse or be refused, never read past their length.
//
// It links the administration server's library and calls its parser as the listener does.
#include <cstdint>
#include <cstring>
#include <vector>

#include "http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size >= HTTP_REQUEST_READ) return 0;
  // An exact-size copy, so a read past the end is caught.
  std::vector<char> text(data, data + size);
  http_request *request = init_new_request();
  int rc = parse_request(size ? text.data() : nullptr, int(size), request);
  if (rc == 0) {
    find_hd_field(request, "authorization");
    find_hd_field(request, "content-length");
    // Later header lines that arrive with the posted data.
    std::vector<char> rest(request->body.begin(), request->body.end());
    char *cursor = rest.data();
    int remaining = int(rest.size());
    while (remaining > 0 && store_hd_field(&cursor, &remaining, request) == 1) {}
  }
  std::string masked = mask_credentials(std::string_view(text.data(), size));
  (void)masked;
  freeup_request(request);
  return 0;
}
