// support/functions_shared.h — helpers shared by the files of the scalar function library.
//
// Not exported: C++ linkage, hidden by the library's visibility. The records here own nothing
// with a destructor, because the error exit longjmps past the frames that hold them; a working
// copy left behind by an error stays in the evaluation's pool, which frees it with the rest.
#ifndef ZO_FUNCTIONS_SHARED_H
#define ZO_FUNCTIONS_SHARED_H

#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "sqlvalue_internal.h"
#include "zo_functions.h"

// The parameter list of every implementation.
#define ZO_FUNCTION_PARAMS                                                     \
  [[maybe_unused]] eval_env *env, [[maybe_unused]] int32_t argument_count,     \
      [[maybe_unused]] sql_value **arguments, [[maybe_unused]] intptr_t word1, \
      [[maybe_unused]] intptr_t word2, [[maybe_unused]] const function_info *call

namespace zo_functions {

// Division and remainder rounding toward minus infinity, for calendars and clocks that borrow.
template <typename T>
T floor_div(T a, std::type_identity_t<T> b) {
  T q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
template <typename T>
T floor_mod(T a, std::type_identity_t<T> b) {
  return a - b * floor_div(a, b);
}

// The longest character result, in characters (its length field is 32-bit).
constexpr int64_t kTextMax = INT32_MAX;
// Room for the SQL text of a value that is not a character string.
constexpr size_t kOtherTextRoom = 256;

constexpr const char *kNoMemory = "Memory allocation error";
constexpr const char *kNoMemoryPlov = "Memory allocation error plov";

// The argument at `index`, or nullptr when the call has fewer.
const sql_value *argument(int32_t count, sql_value **arguments, int index);
// An absent argument counts as NULL.
bool is_null(const sql_value *v);

// New results of the evaluation's pool; nullptr when the record cannot be had.
sql_value *new_result(eval_env *env, int32_t type);
sql_value *null_result(eval_env *env, int32_t type);
// An integer value, or a bigint when the number needs more than 32 bits; "22003" beyond 64.
sql_value *int_result(eval_env *env, __int128 number);
sql_value *double_result(eval_env *env, double number);
// A character result of `length` characters whose terminated room is returned in *room;
// "HY001" with `message` when the text is too long or cannot be allocated.
sql_value *text_result(eval_env *env, int64_t length, const char *message, char **room);
sql_value *copy_result(eval_env *env, const char *chars, int64_t length, const char *message);

// The characters of an argument: a string within its length, a long value read whole into a
// pool copy, any other value as its SQL text. Nothing here is ever written through.
struct Text {
  const char *chars;
  int64_t length;
  char *copy;  // the pool copy to free, or nullptr
};
Text read_text(eval_env *env, const sql_value *v);
void drop_text(eval_env *env, Text *text);
// The length without trailing spaces: trimming never touches the argument itself.
int64_t trimmed_length(const Text &text);

}  // namespace zo_functions

#endif
