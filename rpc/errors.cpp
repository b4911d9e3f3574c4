// rpc/errors.cpp — the error table, the error report and the small queries on a handle.
//
// Every report of an RPC failure goes through rpc_errmap. Codes without a fixed text (a lost
// packet, a failed connect, 999) are explained by the handle's own error text or by the
// network layer, so a refusal text sent by a server reaches the client's report unchanged.
#include <cstdlib>
#include <cstring>

#include "rpc_internal.h"

// Turns the last error code of a handle into a text and answers simple questions about the handle.
// The other parts record a failure with set_error, optionally with a text from set_error_text, and
// RPCReportError later looks the code up here. The lookup is a linear search that stops at the -1
// row, so rows may stand in any order but that one must stay last. A null text marks a code whose
// explanation comes from elsewhere.
extern "C" const RpcErrorRow rpc_errmap[] = {
    {0, "RPC-NOERROR No error currently active"},
    {1, "RPC-INVMODE Mode argument invalid"},
    {2, "RPC-BADSTATE Function called out of sequence"},
    {3, "RPC-NOMEM Memory allocation failed"},
    {4, "RPC-NOTSP No transport found"},
    {5, "RPC-BADARG Invalid argument"},
    {6, "RPC-BADTRAN Invalid transport"},
    {7, nullptr},
    {8, nullptr},
    {9, nullptr},
    {10, "RPC-BADNEG Negotiation fails"},
    {11, "RPC-BADMGK Bad magic number"},
    {12, "RPC-FUNCFAIL Function fails"},
    {13, "RPC-NONAME Function name not in dispatch table"},
    {14, "RPC-BADFUNC Function is invalid"},
    {15, "RPC-EPKT Empty packet received"},
    {16, "RPC-BADSTR Bad start packet received"},
    {17, "RPC-SRTPKT Short packet received"},
    {18, "RPC-TRUNC Data would be lost"},
    {19, "RPC-BADUID, Bad uid - incompatible client and server versions"},
    {20, "RPC-BADVER, Bad Version"},
    {21, "RPC-INTERR, Internal Error"},
    {22, "RPC-INVPARAM, Invalid Parameter"},
    {23, "RPC-MISSPARAM, Missing Parameter"},
    {24, "RPC-TBLFULL, Pointer lookup table full"},
    {25, "RPC-DECOMP, Decompression error"},
    {26, "RPC-HMARSHAL, Handle marshalling error"},
    {27, "RPC-NETLOAD, Failed to load network drivers"},
    {28, "RPC-NOTRNAME, No transport anme located"},
    {29, "RPC-NETINITFAIL, Failed to initialise network layer"},
    {30, "RPC-DUPEXPFN, Duplicate function exported"},
    {999, nullptr},
    {31, "RPC_BADWINSOCK, Failed to initialise Winsock 2"},
    {32, "RPC_BADWINSOCKVER, Unsuitable Winsock version"},
    {33, "RPC_BAD_CHALLENGELEN, Bad challenge length"},
    {34, "RPC_BAD_CHALLENGE, Incorrect challenge response"},
    {35, "RPC_VERSION_TOO_BIG, RPC version string too long"},
    {36, "RPC_PARAMS_TOO_BIG, RPC parameter string too long"},
    {-1, nullptr},
};

namespace zorpc_core {

// Only code 0 drops the stored text. A text set before a nonzero code therefore survives until the
// report, and clearing the error also clears its explanation.
void set_error(RpcHandle &h, int code) {
  h.last_error = code;
  if (code == 0) {
    std::free(h.error_text);
    h.error_text = nullptr;
  }
}

// Keeps its own copy, so the caller's text may go away. The old copy is freed first, so `text`
// must not point into it.
void set_error_text(RpcHandle &h, const char *text) {
  std::free(h.error_text);
  h.error_text = text != nullptr ? strdup(text) : nullptr;
}

// Asks the connection first, then the instance. The result is never null, but it belongs to the
// network layer and should be used or copied before the next network operation.
const char *net_text(RpcHandle &h) {
  const char *text = nullptr;
  if (h.connection != nullptr) {
    NETError(nullptr, h.connection, &text);
    if (text != nullptr && text[0] != '\0') return text;
  }
  if (h.instance != nullptr) {
    NETError(h.instance, nullptr, &text);
    if (text != nullptr && text[0] != '\0') return text;
  }
  return "";
}

}  // namespace zorpc_core

using namespace zorpc_core;

extern "C" {

int RPCReportError(RpcHandle *h, const char **text) {
  static const char kNoHandle[] = "unknown error";
  if (h == nullptr) {
    if (text != nullptr) *text = kNoHandle;
    return -1;
  }
  // Stands when the code has no row in the table.
  const char *answer = "RPC-NOMSG, No message available";
  for (const RpcErrorRow *row = rpc_errmap; row->code != -1; row++) {
    if (row->code != h->last_error) continue;
    if (row->text != nullptr) {
      answer = row->text;
    } else if (h->error_text != nullptr) {
      answer = h->error_text;
    } else {
      const char *net = net_text(*h);
      answer = net[0] != '\0' ? net : "unknown error";
    }
    break;
  }
  // The network layer's texts change with its next operation: hand out a copy.
  std::strncpy(h->report, answer, sizeof h->report - 1);
  // strncpy adds no terminator when the text fills the space, so a long server text is cut here.
  h->report[sizeof h->report - 1] = '\0';
  // The pointer leads into the handle, and the next report on that handle overwrites the text.
  if (text != nullptr) *text = h->report;
  return h->last_error;
}

int RPCGetError(RpcHandle *h) { return h != nullptr ? h->last_error : RPC_E_BADARG; }

// exec_failed calls the handler for failed calls on the importing side; a null function switches
// it off.
int RPCSetError(RpcHandle *h, RpcErrorHandler fn, void *argument) {
  if (h == nullptr) return 1;
  h->error_fn = fn;
  h->error_arg = argument;
  return 0;
}

int RPCLastRPC(RpcHandle *h, const char **name) {
  if (h == nullptr || h->last_called == nullptr) {
    if (name != nullptr) *name = nullptr;
    return -1;
  }
  // serve_one records the entry before it reads the parameters, so a call that failed while they
  // arrived is still named. The name belongs to the entry, not to the caller.
  if (name != nullptr) *name = h->last_called->name;
  return h->last_called->ordinal;
}

int RPCGetInfo(RpcHandle *h, int item, char *buffer, int size) {
  // Two bytes are the least that hold a one-letter answer and its NUL.
  if (h == nullptr || buffer == nullptr || size < 2) return -1;
  const char *answer;
  if (item == 1) answer = (h->flags & RPC_F_SWAP) != 0 ? "Y" : "N";
  else if (item == 2) answer = h->last_error == RPC_E_BADNEG ? "Y" : "N";
  else return -1;
  size_t n = std::strlen(answer);
  if (n < size_t(size)) {
    std::memcpy(buffer, answer, n + 1);
    return 0;
  }
  std::memcpy(buffer, answer, size_t(size) - 1);
  buffer[size - 1] = '\0';
  return 1;
}

int RPCFuncExists(RpcHandle *h, const char *name) {
  if (h == nullptr || name == nullptr) return 0;
  // Walks the handle's main list only; functions added through RPCExportExtension are kept in
  // lists of their own.
  for (FunctionEntry *e = h->functions; e != nullptr; e = e->next)
    if (e->name != nullptr && std::strcmp(e->name, name) == 0) return 1;
  return 0;
}

// Looks at the state alone, not at `failed` or last_error.
int RPCIsConnected(RpcHandle *h) { return h != nullptr && h->state == kConnected; }

unsigned RPCGetFlags(RpcHandle *h) { return h != nullptr ? h->flags : 0; }

}  // extern "C"
