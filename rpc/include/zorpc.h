/* zorpc.h — the C interface of the RPC runtime libzorpc.
 *
 * One conversation between two processes lives in one RpcHandle. The exporting side (mode 0)
 * publishes a table of functions and serves calls with RPCRun; the importing side (mode 1)
 * calls them by name with RPCExec. A handle goes through
 *   RPCAllocHandle, [SetTracing], RPCInitialise, [RPCExport], RPCEnumerateTransports,
 *   RPCSetTransportOpts, RPCConnect, RPCRun or RPCExec ..., RPCDisconnect, RPCTerminate,
 *   RPCFreeHandle.
 * Every operation that returns int gives 0 for success and 1 for failure, and leaves the error
 * code in the handle; RPCReportError turns it into text.
 *
 * Ownership: the handle owns its copy of an exported table, every text it was given (except the
 * interface identifier of RPCConnect, which must outlive the conversation) and every buffer of a
 * memory-like parameter. A buffer that an implementation leaves in an out record is released by
 * the runtime after the reply, so it must come from malloc. */
#ifndef ZORPC_H
#define ZORPC_H

#include <stddef.h>
#include <stdint.h>

/* Installed, zo_export.h sits beside this header; in the source tree it is the support
 * library's. */
#if __has_include("zo_export.h")
#include "zo_export.h"
#else
#include "../../support/include/zo_export.h"
#endif

ZO_BEGIN_DECLS

/* Parameter type codes: a kind bit, combined with the direction bits. */
enum {
  RPC_INT16 = 0x0001,
  RPC_INT32 = 0x0002,
  RPC_MEM = 0x0004, /* length plus bytes: texts, binary data */
  RPC_INT16_ARRAY = 0x0008,
  RPC_INT32_ARRAY = 0x0010,
  RPC_INT64 = 0x0020,
  RPC_PTR = 0x0040,     /* an opaque handle */
  RPC_MEM2 = 0x0080,    /* a second kind of block, treated like RPC_MEM */
  RPC_WVARRAY = 0x0100, /* wide variant array: length = element count, value = WideValue[] */
  RPC_HANDLE = 0x0200,  /* the RpcHandle itself: supplied locally, never on the wire */
  RPC_IN = 0x0400,
  RPC_OUT = 0x0800,
  RPC_FLOAT = 0x1000, /* element kinds of wide variant arrays only */
  RPC_DOUBLE = 0x2000,
  RPC_INT64_ARRAY = 0x4000,
  RPC_MEMLIKE = 0x419C, /* kinds whose buffers the runtime allocates and frees */

  RPC_IN_INT16 = 0x0401,
  RPC_IN_INT32 = 0x0402,
  RPC_IN_MEM = 0x0404,
  RPC_OUT_INT16 = 0x0801,
  RPC_OUT_INT32 = 0x0802,
  RPC_OUT_MEM = 0x0804,
  RPC_IN_HANDLE = 0x0600
};

/* Error codes kept in the handle; RPCReportError gives their texts. */
enum {
  RPC_E_NOERROR = 0,
  RPC_E_INVMODE = 1,
  RPC_E_BADSTATE = 2,
  RPC_E_NOMEM = 3,
  RPC_E_NOTSP = 4,
  RPC_E_BADARG = 5,
  RPC_E_BADTRAN = 6,
  RPC_E_NET = 7,     /* a packet could not be sent or received */
  RPC_E_CONNECT = 9, /* the connection could not be opened */
  RPC_E_BADNEG = 10,
  RPC_E_BADMGK = 11,
  RPC_E_FUNCFAIL = 12,
  RPC_E_NONAME = 13,
  RPC_E_BADFUNC = 14,
  RPC_E_EPKT = 15,
  RPC_E_BADSTR = 16,
  RPC_E_TRUNC = 18,
  RPC_E_BADUID = 19,
  RPC_E_BADVER = 20,
  RPC_E_INTERR = 21,
  RPC_E_INVPARAM = 22,
  RPC_E_MISSPARAM = 23,
  RPC_E_TBLFULL = 24,
  RPC_E_DECOMP = 25,
  RPC_E_HMARSHAL = 26,
  RPC_E_NETLOAD = 27,
  RPC_E_DUPEXPFN = 30,
  RPC_E_BAD_CHALLENGELEN = 33,
  RPC_E_BAD_CHALLENGE = 34,
  RPC_E_VERSION_TOO_BIG = 35,
  RPC_E_PARAMS_TOO_BIG = 36,
  RPC_E_TEXT = 999 /* the handle's error text says what failed */
};

/* One row of the error table rpc_errmap; a null text means the handle's error text or the
 * network layer's explains the code. The table ends with code -1. */
typedef struct RpcErrorRow {
  int code;
  const char *text;
} RpcErrorRow;

ZO_EXPORT extern const RpcErrorRow rpc_errmap[];

/* Negotiated flags (RPCGetFlags). */
enum {
  RPC_F_PTR_TABLE = 0x001, /* pointers travel as table indexes */
  RPC_F_PTR_SIZE_DIFFERS = 0x002,
  RPC_F_TRACE_CALLS = 0x004,
  RPC_F_TRACE_VALUES = 0x008,
  RPC_F_PEER_COMPRESSES = 0x010,
  RPC_F_COMPRESS = 0x020,
  RPC_F_SWAP = 0x040,
  RPC_F_PEER_CHALLENGES = 0x080,
  RPC_F_CHALLENGE = 0x100
};

enum { RPC_MAX_PARAMS = 20 /* slots of a FunctionEntry; the last one always ends the list */ };

typedef struct RpcHandle RpcHandle;

/* One parameter. The words that hold addresses are pointer-sized; none of them travels as is.
 * value: a 16- or 32-bit integer (sign-extended), a whole 64-bit integer, a pointer, or the
 * address of a block's bytes (a block of length L always has a NUL at [L] when received). */
typedef struct ParamRecord {
  uint32_t type;    /* type code in the low 16 bits */
  const char *name; /* labels the parameter on the wire and in traces; may be null */
  int32_t length;   /* block bytes, array bytes, wide array elements, or out capacity */
  intptr_t value;
  intptr_t high; /* upper 32 bits of a 64-bit integer */
  intptr_t spare[2];
} ParamRecord;

/* Receives the address of the first of the function's parameter records. */
typedef void *(*RpcFunction)(ParamRecord *params);

/* A function description. A caller's table is an array of these ending with a null name;
 * the parameter list ends at the first slot whose type is 0. */
typedef struct FunctionEntry {
  const char *name;
  RpcFunction function;
  ParamRecord params[RPC_MAX_PARAMS];
  struct FunctionEntry *next;
  int16_t ordinal;
  intptr_t spare;
} FunctionEntry;

/* One element of a wide variant array. */
typedef struct WideValue {
  void *data;
  uint32_t length; /* bytes of data */
  uint16_t type;   /* one kind bit, or 0 for no value */
} WideValue;

/* The layout of a floating-point format (see float_to_float). A field packs the byte index in
 * bits 0-7, the shift within the byte in bits 8-15 and the width (at most 8) in bits 16-23. */
typedef struct FloatFormat {
  int32_t identity; /* equal identities need no conversion */
  int32_t size;
  int32_t bias;
  int32_t exponent_count;
  int32_t exponent[4];
  int32_t mantissa_count;
  int32_t mantissa[32];
  int32_t sign;
} FloatFormat;

ZO_EXPORT extern const FloatFormat stored_double, native_double, stored_float, native_float;

/* One argument of RPCExecArgs, in parameter order.
 * type: 0 accepts the function's own type; otherwise the kind the caller means, which must
 *   match the function's (else error 5).
 * value: an in-only integer or pointer.
 * address: an in-out or out integer or pointer variable of the parameter's width; for the
 *   memory-like kinds a ParamRecord holding length (capacity for out) and value. */
typedef struct RpcArg {
  uint32_t type;
  int64_t value;
  void *address;
} RpcArg;

typedef void (*RpcErrorHandler)(int code, void *argument);
typedef void (*RpcTerminateFn)(void *argument);

/* Handle life cycle and negotiation. */
ZO_EXPORT RpcHandle *RPCAllocHandle(void);
ZO_EXPORT int SetTracing(RpcHandle *h, const char *setting);
ZO_EXPORT int RPCInitialise(RpcHandle *h, int mode, int descriptor);
ZO_EXPORT int RPCEnumerateTransports(RpcHandle *h, int index, const char **name,
                                     const char **description);
ZO_EXPORT int RPCSetTransportOpts(RpcHandle *h, int index, const char *opt1, const char *opt2,
                                  const char *opt3, const char *opt4, const char *opt5,
                                  const char *opt6, const char *opt7);
/* count items, each an int code; codes 1 to 6 are followed by a const char * text. */
ZO_EXPORT int RPCSetLowLTransportOpts(RpcHandle *h, int count, ...);
ZO_EXPORT int RPCConnect(RpcHandle *h, int major, int minor, const char *interface_id);
ZO_EXPORT int RPCDisconnect(RpcHandle *h);
ZO_EXPORT int RPCTerminate(RpcHandle *h);
ZO_EXPORT int RPCFreeHandle(RpcHandle *h);
ZO_EXPORT int RPCExport(RpcHandle *h, const FunctionEntry *table);
ZO_EXPORT int RPCRegisterTerminateFn(RpcHandle *h, RpcTerminateFn fn, void *argument);
ZO_EXPORT int RPCRegisterPrivatePtr(RpcHandle *h, void *ptr, int flags);
ZO_EXPORT void *RPCGetPrivatePtr(RpcHandle *h);
/* Offers the challenge (negotiation item 8) and answers it; off unless set before RPCConnect.
 * Both peers must have it on for the challenge to run. */
ZO_EXPORT int RPCSetChallenge(RpcHandle *h, int on);
/* Extensions beyond the plain protocol (negotiation parameter 9), all opt-in. The importing
 * side names the features it asks for (a comma-separated list, before RPCConnect); without
 * them the conversation is the plain one. The exporting side offers a feature, with the
 * functions it adds (a table like RPCExport's, or null), after RPCExport and before RPCConnect;
 * a granted feature's functions are published after RPCExport's. RPCExtensionGranted says, on
 * the exporting side once connected, whether the peer asked for an offered feature. */
ZO_EXPORT int RPCSetExtensions(RpcHandle *h, const char *names);
ZO_EXPORT int RPCExportExtension(RpcHandle *h, const char *name, const FunctionEntry *table);
ZO_EXPORT int RPCExtensionGranted(RpcHandle *h, const char *name);
/* Whether this side offers compression (on unless switched off before RPCConnect); blocks are
 * compressed only when both peers offer it. */
ZO_EXPORT int RPCSetCompression(RpcHandle *h, int on);
/* The largest memory block a request may bring in (exporting side), in bytes; 0 restores the
 * built-in 64 MiB. May change at any time, also inside a call (it applies to the next request).
 * An in-block above it is read off the wire and dropped, and its parameter record arrives with
 * the length word RPC_BLOCK_REFUSED and a null value word; an out-block capacity above it is
 * cut to it. Blocks above 64 MiB end the conversation with RPC-NOMEM whatever the limit. */
ZO_EXPORT int RPCSetBlockLimit(RpcHandle *h, int32_t bytes);
#define RPC_BLOCK_REFUSED (-4)

/* The local negotiation values. */
ZO_EXPORT const char *ZORPCGetSystemType(void);
ZO_EXPORT const char *ZORPCGetSystemInformation(void);
ZO_EXPORT const char *ZORPCGetProcessorType(void);
ZO_EXPORT const char *ZORPCGetPtrSize(void);
ZO_EXPORT const char *GetTracing(RpcHandle *h);
/* Closes this process's descriptor on "/tmp/zorpc.log"; the next trace entry opens it again.
 * A server child calls it when it gives up the superuser's identity. */
ZO_EXPORT void RPCCloseTraceFile(void);
ZO_EXPORT const char *GetEndianess(RpcHandle *h);
ZO_EXPORT const char *GetCompression(RpcHandle *h);

/* Calls. RPCExec takes one variable argument per parameter of the function, as RPCExecArgs
 * describes: in-only integers by value (int, or int64_t for 64-bit), in-only pointers as
 * void *, everything else by address. */
ZO_EXPORT int RPCRun(RpcHandle *h);
ZO_EXPORT int RPCExec(RpcHandle *h, const char *name, ...);
ZO_EXPORT int RPCExecArgs(RpcHandle *h, const char *name, RpcArg *args, int count);

/* Streamed replies: one request answered by several replies. Inside the implementation of an
 * exported function, RPCSendReply sends a reply now from the function's records as they stand
 * (the out blocks keep their buffers, so the function may fill them again) and the call goes
 * on; the reply after the function returns is sent as always, so a call sent k times has
 * k + 1 replies. The importing side takes each further reply with RPCReceiveReply, whose
 * arguments are those of RPCExecArgs (in-values are not read; out blocks must have room again).
 * The functions themselves tell their caller how many replies follow. */
ZO_EXPORT int RPCSendReply(RpcHandle *h);
ZO_EXPORT int RPCReceiveReply(RpcHandle *h, const char *name, RpcArg *args, int count);

/* For the implementations of exported functions: read the record under the cursor and step
 * on. __RPCextractarg gives the address of the value word for integers, pointers and the
 * handle, and of the whole record for the memory-like kinds. __RPCsetarg takes an int (16-
 * and 32-bit), an int64_t, a pointer, or a whole ParamRecord by value (memory-like kinds:
 * its length and value are stored). Both give null, without stepping, for a null cursor or a
 * record of no known kind. */
ZO_EXPORT void *__RPCextractarg(ParamRecord **cursor);
ZO_EXPORT ParamRecord *__RPCsetarg(ParamRecord **cursor, ...);

/* Errors and queries. */
ZO_EXPORT int RPCReportError(RpcHandle *h, const char **text);
ZO_EXPORT int RPCGetError(RpcHandle *h);
ZO_EXPORT int RPCSetError(RpcHandle *h, RpcErrorHandler fn, void *argument);
ZO_EXPORT int RPCLastRPC(RpcHandle *h, const char **name);
ZO_EXPORT int RPCGetInfo(RpcHandle *h, int item, char *buffer, int size);
ZO_EXPORT int RPCFuncExists(RpcHandle *h, const char *name);
ZO_EXPORT int RPCIsConnected(RpcHandle *h);
ZO_EXPORT unsigned RPCGetFlags(RpcHandle *h);
ZO_EXPORT void LogTrcMsgStr(const char *format, ...) __attribute__((format(printf, 1, 2)));
ZO_EXPORT void LogErrMsgStr(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* Frames and values, for code that writes or reads messages itself. Each returns 0, or 1
 * once the conversation has failed (the code is then in the handle and every later transfer
 * on the handle fails too). A pop into a null destination still consumes the value. */
ZO_EXPORT int RPCStartOFrame(RpcHandle *h);
ZO_EXPORT int RPCPostFrame(RpcHandle *h);
ZO_EXPORT int RPCGetFrame(RpcHandle *h);
ZO_EXPORT int RPCStartIFrame(RpcHandle *h);
ZO_EXPORT int RPCPushByte(RpcHandle *h, uint8_t value, const char *name);
ZO_EXPORT int RPCPopByte(RpcHandle *h, uint8_t *value, const char *name);
ZO_EXPORT int RPCPushInt16(RpcHandle *h, int16_t value, const char *name);
ZO_EXPORT int RPCPopInt16(RpcHandle *h, int16_t *value, const char *name);
ZO_EXPORT int RPCPushInt32(RpcHandle *h, int32_t value, const char *name);
ZO_EXPORT int RPCPopInt32(RpcHandle *h, int32_t *value, const char *name);
ZO_EXPORT int RPCPushInt64(RpcHandle *h, int64_t value, const char *name);
ZO_EXPORT int RPCPopInt64(RpcHandle *h, int64_t *value, const char *name);
ZO_EXPORT int RPCPushPtr(RpcHandle *h, void *value, uint32_t type, const char *name);
ZO_EXPORT int RPCPopPtr(RpcHandle *h, void **value, const char *name);
/* length -3: a NUL-terminated text, sent with its NUL. Pushes the length words and bytes. */
ZO_EXPORT int RPCPushDesc(RpcHandle *h, int32_t length, const void *data, const char *name);
/* Reads the bytes of a block whose length words were popped already: wire_length bytes, which
 * are compressed when compression applies to announced_length. */
ZO_EXPORT int RPCPopMem(RpcHandle *h, int32_t wire_length, int32_t announced_length, void *dest,
                        const char *name);
ZO_EXPORT int RPCPushInt16Array(RpcHandle *h, int32_t bytes, const void *data, const char *name);
ZO_EXPORT int RPCPushInt32Array(RpcHandle *h, int32_t bytes, const void *data, const char *name);
ZO_EXPORT int RPCPushInt64Array(RpcHandle *h, int32_t bytes, const void *data, const char *name);
ZO_EXPORT int RPCPopArray(RpcHandle *h, int32_t wire_length, int32_t announced_length, void *dest,
                          const char *name);
ZO_EXPORT int RPCPushWVArray(RpcHandle *h, int32_t count, WideValue *elements, uint32_t type,
                             const char *name);
/* Exporting side: allocates the elements (release with RPCFreeWVArray). Importing side:
 * reads into the caller's existing array of *count elements. */
ZO_EXPORT int RPCPopWVArray(RpcHandle *h, WideValue **elements, int32_t *count, uint32_t type,
                            const char *name);
ZO_EXPORT void RPCFreeWVArray(WideValue *elements, int32_t count);
/* Whether a block or array of this length travels compressed on this conversation. */
ZO_EXPORT int RPCCompresses(RpcHandle *h, int32_t length);

/* Reverses 2, 4 or 8 bytes in place; other sizes are left alone. */
ZO_EXPORT void ByteSwap(void *data, int size);

/* The float store format: IEEE 754, least significant byte first. */
ZO_EXPORT void float_to_store(void *data);
ZO_EXPORT void store_to_float(void *data);
ZO_EXPORT void double_to_store(void *data);
ZO_EXPORT void store_to_double(void *data);
ZO_EXPORT void float_to_float(const FloatFormat *from, const FloatFormat *to, void *data);
ZO_EXPORT int bitno(uint32_t type);

ZO_END_DECLS

#endif
