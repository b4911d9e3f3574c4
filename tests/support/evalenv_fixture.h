// tests/support/evalenv_fixture.h — a pool, a diagnostic header and an evaluator context for the
// tests of the SQL value library, and a way to run a call that may unwind to the recovery point.
#ifndef ZOTAV_TESTS_EVALENV_FIXTURE_H
#define ZOTAV_TESTS_EVALENV_FIXTURE_H

#include <csetjmp>
#include <cstring>
#include <string>

#include "zo_diag.h"
#include "zo_memsys.h"
#include "zo_sqlvalue.h"

struct EvalFixture {
  ZoMemHandle *pool;
  ZoDiagHeader *errors;
  eval_statement statement;
  eval_env env;

  EvalFixture() {
    pool = zo_mem_alloc_handle(nullptr);
    errors = CreateErrorHeader(pool, nullptr);
    statement = {nullptr, errors, 0};
    std::memset(&env, 0, sizeof env);
    env.statement = &statement;
    env.pool = pool;
  }
  ~EvalFixture() { zo_mem_release_handle(pool); }
  EvalFixture(const EvalFixture &) = delete;
  EvalFixture &operator=(const EvalFixture &) = delete;

  // The state of the newest error record, or "" when none was posted.
  std::string last_state() const {
    return errors->last && errors->last->sqlstate ? errors->last->sqlstate : "";
  }
  std::string last_origin() const {
    return errors->last && errors->last->subclass_origin ? errors->last->subclass_origin : "";
  }
};

// Calls fn; true when it unwound to env's recovery point instead of returning. The frame that
// set the recovery point stays alive across the longjmp; fn must hold nothing with a destructor.
template <typename Fn>
bool unwinds(eval_env *env, Fn fn) {
  if (setjmp(env->recovery) != 0) return true;
  fn();
  return false;
}

#endif
