// Each CASE but 0 passes DiagPrint arguments that do not match its literal
// format, and must fail to build, on every machine. CASE 0 is the control:
// every conversion with a matching argument, pointer-sized ones among them.
#include "diagnostics/diagnostics.h"

void Probe(const EFI_GUID *Guid) {
#if CASE == 0
  DiagPrint(LEVEL_INFO, "%x %02x %p %d %g %s %a %r %%\n", UINT32{1}, UINT8{2}, UINT64{3}, -4,
            Guid, u"text", "text", EFI_SUCCESS);
  DiagPrint(LEVEL_INFO, "%p %s %g\n", Guid, nullptr, nullptr);
  DiagPrint(LEVEL_INFO, "%p %p %r\n", UINTN{5}, INTN{-6}, EFI_NOT_FOUND);
  DiagPrint(LEVEL_INFO, DIAG_RUNTIME_FORMAT{"%x"}, UINT64{1});
#elif CASE == 1
  DiagPrint(LEVEL_INFO, "%x %x\n", UINT32{1});
#elif CASE == 2
  DiagPrint(LEVEL_INFO, "%x\n", UINT32{1}, UINT32{2});
#elif CASE == 3
  DiagPrint(LEVEL_INFO, "0x%p\n", UINT32{1});
#elif CASE == 4
  DiagPrint(LEVEL_INFO, "0x%x\n", UINT64{1});
#elif CASE == 5
  DiagPrint(LEVEL_INFO, "%s\n", "ascii where UCS-2 is read");
#elif CASE == 6
  DiagPrint(LEVEL_INFO, "%a\n", u"UCS-2 where ASCII is read");
#elif CASE == 7
  DiagPrint(LEVEL_INFO, "%q\n", UINT32{1});
#elif CASE == 8
  DiagPrint(LEVEL_INFO, "%g\n", u"not a GUID");
#elif CASE == 9
  DiagPrint(LEVEL_INFO, "%r\n", 5);
#elif CASE == 10
  DiagPrint(LEVEL_INFO, "0x%x\n", UINTN{1});
#endif
  (void)Guid;
}
