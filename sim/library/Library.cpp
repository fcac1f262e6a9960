// The simulated USB library's libusb-0.1 entry points, in the order of the binding's table.
#include <cstring>
#include <string>

#include "State.h"

#if defined(_WIN32)
#define SIM_EXPORT extern "C"
#else
// Default visibility keeps the entry points exported even when the build hides symbols.
#define SIM_EXPORT extern "C" __attribute__((visibility("default")))
#endif

using sim::Call;
using sim::Descriptor;
using sim::State;
using sim::usb_dev_handle;
namespace S = sim;

namespace {

// The common shape of calls that take a handle and only answer: checks, line, count.
template <typename Body>
int HandleCall(const char* name, const void* h, const std::string& args, Body body) {
  // Created first and destroyed last, so the handle check, the body and the trace line all run
  // within one Call.
  Call call;
  usb_dev_handle* handle = nullptr;
  // The body runs only on result 0, so it can use handle without checking it again.
  int result = S::CheckHandle(call, h, name, handle);
  if (result == 0) result = body(call, handle);
  // Only negative results replace lastError, the text usb_strerror hands out; a later success does
  // not clear it.
  if (result < 0) call.state().lastError = std::string(name) + ": error " + std::to_string(result);
  call.Done(name, std::string(name) + " " + call.Who(h) + args + " -> " + std::to_string(result));
  return result;
}

// Adds the separating space only when there is text, so calls without arguments leave no double
// space in their line.
std::string Args(const std::string& text) {
  return text.empty() ? "" : " " + text;
}

}  // namespace

SIM_EXPORT usb_dev_handle* usb_open(S::usb_device* dev) {
  Call call;
  State& s = call.state();
  // The pointer comes from the caller, so it is looked up among the library's own records before
  // anything is read through it. An unknown record, a device that has gone and the open-fails
  // fault all end in null.
  S::SimDevice* d = S::FindDevice(s, dev);
  usb_dev_handle* handle = nullptr;
  std::string name = d ? d->device->Name() : "?";
  // No handle exists yet, so the caller is entered with an empty id; SetCaller adds the id once
  // the open has succeeded.
  if (d) call.Enter(d, "");
  if (!d) {
    call.log().Violation("usb_open on a device record that is not on this library's buses");
  } else if (d->device->gone) {
    s.lastError = "usb_open: no such device";
  } else if (d->device->isDongle && call.faults().openFails) {
    call.log().Fault("open-fails: usb_open of " + name + " fails");
    s.lastError = "usb_open: access denied";
  } else {
    // everyHandle owns the object, while handles is the set used to recognise pointers. usb_close
    // takes it out of neither and only clears open, so a closed handle can still be recognised.
    s.everyHandle.push_back(std::make_unique<usb_dev_handle>());
    handle = s.everyHandle.back().get();
    handle->id = s.nextHandleId++;
    handle->device = d;
    s.handles.insert(handle);
  }
  std::string ids = d ? " (" + S::Hex(d->record.descriptor.idVendor, 4) + ":" +
                            S::Hex(d->record.descriptor.idProduct, 4) + ")"
                      : "";
  // The result names the handle and its dongle as every later line of the handle does.
  if (d && handle) call.log().SetCaller(std::to_string(handle->id), d->device->dongle);
  std::string result = d ? call.Who(nullptr) : "null";
  // A failed open prints null, followed by the caller text only when the device has a dongle
  // number.
  if (!handle) result = "null" + (d && d->device->dongle ? " " + result : "");
  call.Done("usb_open", "usb_open dev=" + name + ids + " -> " + result);
  return handle;
}

SIM_EXPORT int usb_close(usb_dev_handle* h) {
  // Both pointers are declared outside the block because the file writing after it needs them once
  // Call is gone.
  S::Unit* written = nullptr;
  State* state = nullptr;
  int result;
  {
    Call call;
    State& s = *(state = &call.state());
    usb_dev_handle* handle = nullptr;
    result = S::CheckHandle(call, h, "usb_close", handle);
    // The cleanup below then runs for a vanished device too, which relies on CheckHandle having
    // filled in handle for this result.
    if (result == -S::ERR_NODEV) result = 0;  // a handle to a device that has gone still closes
    if (result == 0) {
      if (handle->claimed) {
        handle->claimed = false;
        // Cleared only if this handle is the holder, so closing one handle cannot drop another's
        // claim.
        if (handle->device->claimedBy == handle) handle->device->claimedBy = nullptr;
      }
      handle->open = false;
      handle->device->device->protocol.EndSession();
      // Set only when the close succeeded, so a refused handle writes no files.
      written = &s.sim.UnitOf(*handle->device->device);
    }
    call.Done("usb_close", "usb_close " + call.Who(h) + " -> " + std::to_string(result));
  }
  // The files after the library's lock is let go: other dongles' calls need not wait.
  if (written && !state->sim.WriteFilesOf(*written))
    state->sim.world.recorder.Line("ERROR cannot write the files into " + state->sim.world.recorder.Folder());
  // A failure to write the files is recorded as a line but does not change the result, since the
  // handle is closed by then.
  return result;
}

SIM_EXPORT int usb_get_string(usb_dev_handle* h, int index, int langid, char* buf, size_t buflen) {
  return HandleCall("usb_get_string", h,
                    Args("index=" + std::to_string(index) + " langid=0x" +
                         S::Hex(static_cast<unsigned>(langid), 4) + " buflen=" + std::to_string(buflen)),
                    [&](Call&, usb_dev_handle* handle) {
                      // A descriptor states its length in one byte, so no more than 255 bytes can
                      // come back; the cap also keeps the cast to int in range.
                      int size = buflen > 255 ? 255 : static_cast<int>(buflen);
                      return Descriptor(handle->device, 0x03, index, langid,
                                        reinterpret_cast<unsigned char*>(buf), size);
                    });
}

SIM_EXPORT int usb_get_string_simple(usb_dev_handle* h, int index, char* buf, size_t buflen) {
  return HandleCall("usb_get_string_simple", h,
                    Args("index=" + std::to_string(index) + " buflen=" + std::to_string(buflen)),
                    [&](Call&, usb_dev_handle* handle) {
                      unsigned char raw[256];
                      // 0x0409 is the language id for US English; this call has no parameter for
                      // another one.
                      int got = Descriptor(handle->device, 0x03, index, 0x0409, raw, sizeof raw);
                      if (got < 0) return got;
                      // Checked after the fetch, so a descriptor error is reported first. Index 0
                      // is refused because it holds the table of language ids, not text.
                      if (!buf || buflen == 0 || index == 0) return -S::ERR_INVAL;
                      std::size_t n = 0;
                      // The text starts after the 2-byte header as UTF-16LE, and a unit with a
                      // non-zero high byte becomes '?'. One place stays free for the terminator:
                      // "ABCD" arrives as 10 bytes, and with buflen 4 it yields "ABC" and the
                      // result 3.
                      for (int i = 2; i + 1 < got && n + 1 < buflen; i += 2)
                        buf[n++] = raw[i + 1] ? '?' : static_cast<char>(raw[i]);
                      buf[n] = '\0';
                      return static_cast<int>(n);
                    });
}

SIM_EXPORT int usb_get_descriptor_by_endpoint(usb_dev_handle* h, int ep, unsigned char type,
                                              unsigned char index, void* buf, int size) {
  return HandleCall("usb_get_descriptor_by_endpoint", h,
                    Args("ep=0x" + S::Hex(static_cast<unsigned>(ep) & 0xFF) + " type=0x" + S::Hex(type) +
                         " index=" + std::to_string(index) + " size=" + std::to_string(size)),
                    [&](Call&, usb_dev_handle* handle) {
                      // Descriptors are answered on endpoint 0 only.
                      if (ep != 0) return -S::ERR_INVAL;
                      return Descriptor(handle->device, type, index, 0, static_cast<unsigned char*>(buf),
                                        size);
                    });
}

SIM_EXPORT int usb_get_descriptor(usb_dev_handle* h, unsigned char type, unsigned char index, void* buf,
                                  int size) {
  return HandleCall(
      "usb_get_descriptor", h,
      Args("type=0x" + S::Hex(type) + " index=" + std::to_string(index) + " size=" + std::to_string(size)),
      [&](Call&, usb_dev_handle* handle) {
        // The call carries no language, so 0 is passed on, even for string descriptors.
        return Descriptor(handle->device, type, index, 0, static_cast<unsigned char*>(buf), size);
      });
}

#ifndef SIM_WITHOUT_USB_BULK_WRITE
SIM_EXPORT int usb_bulk_write(usb_dev_handle* h, int ep, const char* bytes, int size, int timeout) {
  // Transfer serves both directions through one char* parameter, hence the cast; the last argument
  // selects writing.
  return S::Transfer("usb_bulk_write", h, ep, const_cast<char*>(bytes), size, timeout, true);
}
#endif

SIM_EXPORT int usb_bulk_read(usb_dev_handle* h, int ep, char* bytes, int size, int timeout) {
  return S::Transfer("usb_bulk_read", h, ep, bytes, size, timeout, false);
}

// The dongle has bulk endpoints only.
SIM_EXPORT int usb_interrupt_write(usb_dev_handle* h, int ep, const char*, int size, int timeout) {
  // The handle is still checked first, so a bad handle gets its own error and a good one gets
  // ERR_INVAL.
  return HandleCall("usb_interrupt_write", h,
                    Args("ep=0x" + S::Hex(static_cast<unsigned>(ep) & 0xFF) +
                         " size=" + std::to_string(size) + " timeout=" + std::to_string(timeout)),
                    [&](Call&, usb_dev_handle*) { return -S::ERR_INVAL; });
}

SIM_EXPORT int usb_interrupt_read(usb_dev_handle* h, int ep, char*, int size, int timeout) {
  // Fails like the interrupt write and leaves the caller's buffer untouched.
  return HandleCall("usb_interrupt_read", h,
                    Args("ep=0x" + S::Hex(static_cast<unsigned>(ep) & 0xFF) +
                         " size=" + std::to_string(size) + " timeout=" + std::to_string(timeout)),
                    [&](Call&, usb_dev_handle*) { return -S::ERR_INVAL; });
}

SIM_EXPORT int usb_control_msg(usb_dev_handle* h, int requesttype, int request, int value, int index,
                               char* bytes, int size, int timeout) {
  // For GET_DESCRIPTOR, value holds the descriptor type in its high byte and the index in its low
  // byte, and index holds the language. A value of 0x0302 therefore asks for string 2. The masks
  // drop sign extension from the int parameters, both in the trace and in the comparison.
  return HandleCall("usb_control_msg", h,
                    Args("requesttype=0x" + S::Hex(static_cast<unsigned>(requesttype) & 0xFF) +
                         " request=0x" + S::Hex(static_cast<unsigned>(request) & 0xFF) + " value=0x" +
                         S::Hex(static_cast<unsigned>(value) & 0xFFFF, 4) + " index=0x" +
                         S::Hex(static_cast<unsigned>(index) & 0xFFFF, 4) + " size=" + std::to_string(size) +
                         " timeout=" + std::to_string(timeout)),
                    [&](Call&, usb_dev_handle* handle) {
                      // Only GET_DESCRIPTOR to the device; anything else stalls.
                      if ((requesttype & 0xFF) == 0x80 && (request & 0xFF) == 0x06)
                        return Descriptor(handle->device, (value >> 8) & 0xFF, value & 0xFF, index & 0xFFFF,
                                          reinterpret_cast<unsigned char*>(bytes), size);
                      return -S::ERR_PIPE;
                    });
}

SIM_EXPORT int usb_set_configuration(usb_dev_handle* h, int configuration) {
  return HandleCall("usb_set_configuration", h, Args("configuration=" + std::to_string(configuration)),
                    [&](Call& call, usb_dev_handle* handle) {
                      // Configuration 1 is the only one accepted; 0, which in USB means
                      // unconfigured, is refused as well.
                      if (configuration != 1) return -S::ERR_INVAL;
                      // The fault applies to dongles only, so other devices on the bus can still
                      // be configured.
                      if (handle->device->device->isDongle && call.faults().configRefused) {
                        call.log().Fault("config-refused: configuration 1 refused");
                        return -S::ERR_PIPE;
                      }
                      // Kept per handle and set only on success, so a refused call leaves the
                      // earlier value.
                      handle->configuration = configuration;
                      return 0;
                    });
}

SIM_EXPORT int usb_claim_interface(usb_dev_handle* h, int interface) {
  return HandleCall("usb_claim_interface", h, Args("interface=" + std::to_string(interface)),
                    [&](Call& call, usb_dev_handle* handle) {
                      if (interface != 0) return -S::ERR_INVAL;
                      // Tested before the ownership check, so the fault is logged even when
                      // another handle holds the interface.
                      if (handle->device->device->isDongle && call.faults().claimRefused) {
                        call.log().Fault("claim-refused: interface 0 refused");
                        return -S::ERR_BUSY;
                      }
                      // Claiming again with the same handle succeeds; a second handle gets
                      // ERR_BUSY until the first releases or closes.
                      if (handle->device->claimedBy && handle->device->claimedBy != handle)
                        return -S::ERR_BUSY;
                      // The handle's flag and the device's owner are set together, and release and
                      // close undo both. If they got out of step, the interface could stay busy
                      // with no handle left to release it.
                      handle->claimed = true;
                      handle->device->claimedBy = handle;
                      return 0;
                    });
}

SIM_EXPORT int usb_release_interface(usb_dev_handle* h, int interface) {
  return HandleCall("usb_release_interface", h, Args("interface=" + std::to_string(interface)),
                    [&](Call&, usb_dev_handle* handle) {
                      // Releasing an interface this handle has not claimed is an error, so a
                      // second release in a row gives ERR_NOENT.
                      if (interface != 0 || !handle->claimed) return -S::ERR_NOENT;
                      handle->claimed = false;
                      // No owner check is needed here, because claimed is set only together with
                      // claimedBy pointing at the same handle.
                      handle->device->claimedBy = nullptr;
                      return 0;
                    });
}

SIM_EXPORT int usb_set_altinterface(usb_dev_handle* h, int alternate) {
  // Succeeds only for alternate 0 on a handle that has claimed the interface, so the claim has to
  // come first.
  return HandleCall(
      "usb_set_altinterface", h, Args("alternate=" + std::to_string(alternate)),
      [&](Call&, usb_dev_handle* handle) { return alternate == 0 && handle->claimed ? 0 : -S::ERR_INVAL; });
}

SIM_EXPORT int usb_resetep(usb_dev_handle* h, unsigned int ep) {
  // There is no endpoint state to reset: any valid handle gets 0, whatever endpoint it names.
  return HandleCall("usb_resetep", h, Args("ep=0x" + S::Hex(ep & 0xFF)),
                    [&](Call&, usb_dev_handle*) { return 0; });
}

SIM_EXPORT int usb_clear_halt(usb_dev_handle* h, unsigned int ep) {
  // Like usb_resetep, this checks the handle and changes nothing.
  return HandleCall("usb_clear_halt", h, Args("ep=0x" + S::Hex(ep & 0xFF)),
                    [&](Call&, usb_dev_handle*) { return 0; });
}

// A bus reset restarts the dongle: its session and any half-done exchange are lost.
SIM_EXPORT int usb_reset(usb_dev_handle* h) {
  return HandleCall("usb_reset", h, "", [&](Call&, usb_dev_handle* handle) {
    // The handle itself stays open and keeps its claim and configuration.
    handle->device->device->protocol.EndSession();
    return 0;
  });
}

#ifndef SIM_WITHOUT_USB_RESET_EX
SIM_EXPORT int usb_reset_ex(usb_dev_handle* h, unsigned int reset_type) {
  // The reset type goes into the trace only; every value has the same effect as usb_reset.
  return HandleCall("usb_reset_ex", h, Args("reset_type=" + std::to_string(reset_type)),
                    [&](Call&, usb_dev_handle* handle) {
                      handle->device->device->protocol.EndSession();
                      return 0;
                    });
}
#endif

SIM_EXPORT char* usb_strerror(void) {
  // Static so that the returned pointer stays valid after the call; the next usb_strerror
  // overwrites the text.
  static char text[256];
  Call call;
  // At most 255 bytes are copied. The last byte of the static array is zero from the start and is
  // never written, so a longer message is cut but still terminated.
  std::strncpy(text, call.state().lastError.c_str(), sizeof text - 1);
  call.Done("usb_strerror", std::string("usb_strerror -> \"") + text + "\"");
  return text;
}

SIM_EXPORT void usb_init(void) {
  Call call;
  call.Done("usb_init", "usb_init");
}

SIM_EXPORT void usb_set_debug(int level) {
  Call call;
  call.Done("usb_set_debug", "usb_set_debug level=" + std::to_string(level));
}

SIM_EXPORT int usb_find_busses(void) {
  Call call;
  State& s = call.state();
  int found = 0;
  // The buses are linked and counted once. Later calls return 0, as the result counts new buses,
  // not all of them. Until the first call, usb_find_devices finds nothing and usb_get_busses
  // returns null.
  if (!s.busesFound) {
    s.busesFound = true;
    S::usb_bus* previous = nullptr;
    for (S::SimBus* bus : s.buses) {
      bus->record.prev = previous;
      // Each record ends the list until the next pass links its successor, so the last one keeps a
      // null next.
      bus->record.next = nullptr;
      if (previous) previous->next = &bus->record;
      previous = &bus->record;
      ++found;
    }
  }
  call.Done("usb_find_busses", "usb_find_busses -> " + std::to_string(found));
  return found;
}

SIM_EXPORT int usb_find_devices(void) {
  Call call;
  State& s = call.state();
  // Devices are linked only after usb_find_busses has run; before that the answer is 0 changes.
  int changes = s.busesFound ? S::LinkDevices(s) : 0;
  call.Done("usb_find_devices", "usb_find_devices -> " + std::to_string(changes));
  return changes;
}

SIM_EXPORT S::usb_device* usb_device(usb_dev_handle* h) {
  Call call;
  State& s = call.state();
  S::usb_device* record = nullptr;
  // Membership is tested before h is dereferenced, so an unknown pointer is never read. The set
  // also contains closed handles, which still get their record.
  if (h && s.handles.count(h)) {
    // The caller receives a pointer into the library's own record and must not free it.
    record = &h->device->record;
    call.Enter(h->device, std::to_string(h->id));
  } else {
    call.log().Violation("usb_device on a handle this library never gave out");
  }
  call.Done("usb_device",
            "usb_device " + call.Who(h) + " -> " + (record ? "dev=" + h->device->device->Name() : "null"));
  return record;
}

SIM_EXPORT S::usb_bus* usb_get_busses(void) {
  Call call;
  State& s = call.state();
  // Only the head is returned; the caller reaches the other buses through next.
  S::usb_bus* first = s.busesFound && !s.buses.empty() ? &s.buses.front()->record : nullptr;
  call.Done("usb_get_busses", std::string("usb_get_busses -> ") + (first ? "bus=1" : "null"));
  return first;
}

// Nothing to install for a simulated device.
SIM_EXPORT int usb_install_service_np(void) {
  Call call;
  call.Done("usb_install_service_np", "usb_install_service_np -> 0");
  return 0;
}

SIM_EXPORT int usb_uninstall_service_np(void) {
  Call call;
  call.Done("usb_uninstall_service_np", "usb_uninstall_service_np -> 0");
  return 0;
}

SIM_EXPORT int usb_install_driver_np(const char* inf_file) {
  Call call;
  // Nothing is installed or opened: any non-null name succeeds, whether or not such a file exists.
  int result = inf_file ? 0 : -S::ERR_INVAL;
  call.Done("usb_install_driver_np", std::string("usb_install_driver_np inf_file=") +
                                         (inf_file ? inf_file : "null") + " -> " + std::to_string(result));
  return result;
}

SIM_EXPORT const S::usb_version* usb_get_version(void) {
  // The simulator's own version, for the library and for its "driver".
  static const S::usb_version version = {{1, 0, 0, 0}, {1, 0, 0, 0}};
  Call call;
  call.Done("usb_get_version", "usb_get_version -> 1.0.0.0");
  // Points to a static object, so it stays valid for as long as the library is loaded.
  return &version;
}

SIM_EXPORT int usb_isochronous_setup_async(usb_dev_handle* h, void** context, unsigned char ep, int pktsize) {
  return HandleCall("usb_isochronous_setup_async", h,
                    Args("ep=0x" + S::Hex(ep) + " pktsize=" + std::to_string(pktsize)),
                    [&](Call&, usb_dev_handle*) {
                      // Cleared so that the caller is not left with an uninitialised pointer it
                      // might submit or free later. It happens only after the handle check has
                      // passed.
                      if (context) *context = nullptr;
                      return -S::ERR_INVAL;
                    });
}

SIM_EXPORT int usb_bulk_setup_async(usb_dev_handle* h, void** context, unsigned char ep) {
  return HandleCall("usb_bulk_setup_async", h, Args("ep=0x" + S::Hex(ep)),
                    [&](Call& call, usb_dev_handle* handle) {
                      if (!context) return -S::ERR_INVAL;
                      // The context lives until usb_free_async deletes it. It holds only the
                      // handle and endpoint for now; usb_submit_async adds the buffer and size.
                      auto* c = new S::AsyncContext;
                      c->handle = handle;
                      c->endpoint = ep;
                      // The later async calls look a pointer up in this set before they cast it,
                      // so a context that was not added here would be refused.
                      call.state().contexts.insert(c);
                      *context = c;
                      return 0;
                    });
}

SIM_EXPORT int usb_interrupt_setup_async(usb_dev_handle* h, void** context, unsigned char ep) {
  return HandleCall("usb_interrupt_setup_async", h, Args("ep=0x" + S::Hex(ep)), [&](Call&, usb_dev_handle*) {
    // Cleared for the same reason as in usb_isochronous_setup_async.
    if (context) *context = nullptr;
    return -S::ERR_INVAL;
  });
}

namespace {

// A context's line names its handle and dongle, as the handle's own calls do.
std::string ContextWho(Call& call, void* context) {
  // An empty answer means an unknown context, and the callers use it as their validity test. The
  // lookup comes before the cast, so a freed or foreign pointer is not read.
  if (!context || !call.state().contexts.count(context)) return "";
  const usb_dev_handle* handle = static_cast<S::AsyncContext*>(context)->handle;
  // Who depends on the caller entered here, so this has to come first.
  call.Enter(handle->device, std::to_string(handle->id));
  return " " + call.Who(handle);
}

}  // namespace

SIM_EXPORT int usb_submit_async(void* context, char* bytes, int size) {
  Call call;
  int result = -S::ERR_INVAL;
  const std::string who = ContextWho(call, context);
  // A negative size is refused and leaves the context's earlier buffer and size in place.
  if (!who.empty() && size >= 0) {
    auto* c = static_cast<S::AsyncContext*>(context);
    // Nothing is transferred yet: the buffer is only remembered, and usb_reap_async does the work.
    // The caller has to keep it alive until then, and a second submit before the reap replaces the
    // first.
    c->bytes = bytes;
    c->size = size;
    result = 0;
  }
  call.Done("usb_submit_async",
            "usb_submit_async" + who + " size=" + std::to_string(size) + " -> " + std::to_string(result));
  return result;
}

SIM_EXPORT int usb_reap_async(void* context, int timeout) {
  // A copy taken while Call exists. The transfer runs after the block has ended, when another
  // thread may already have freed the context.
  S::AsyncContext c;
  {
    Call call;
    bool known = context && call.state().contexts.count(context);
    if (!known) {
      call.log().Violation("usb_reap_async on a context this library never gave out");
      call.Done("usb_reap_async", "usb_reap_async -> " + std::to_string(-S::ERR_INVAL));
      return -S::ERR_INVAL;
    }
    c = *static_cast<S::AsyncContext*>(context);
  }
  // Bit 7 of a USB endpoint address gives the direction: 0x82 is read from, 0x02 is written to.
  // The context stays registered, so it can be submitted again until it is freed.
  return S::Transfer("usb_reap_async", c.handle, c.endpoint, c.bytes, c.size, timeout,
                     (c.endpoint & 0x80) == 0);
}

SIM_EXPORT int usb_free_async(void** context) {
  Call call;
  int result = -S::ERR_INVAL;
  // A null argument and a pointer to null both leave who empty and end in ERR_INVAL.
  const std::string who = context ? ContextWho(call, *context) : "";
  if (context != nullptr && !who.empty()) {
    // Taken out of the set before the delete, so the set never holds a dangling pointer. The
    // caller's pointer is then nulled, which makes a second free through it return ERR_INVAL
    // instead of deleting twice.
    call.state().contexts.erase(*context);
    delete static_cast<S::AsyncContext*>(*context);
    *context = nullptr;
    result = 0;
  }
  call.Done("usb_free_async", "usb_free_async" + who + " -> " + std::to_string(result));
  return result;
}
