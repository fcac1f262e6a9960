#include "EmulatedBus.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "Core.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace sim::usbfs {
namespace {

// A device's handler is made (and in the end freed) on the caller's thread and called on
// umockdev's worker thread. What orders the two is inside GLib (its mutexes are futexes) and
// a socket, none of which ThreadSanitizer sees; these tell it, and do nothing in other builds.
void HandOver(void* what) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(what);
#else
  (void)what;
#endif
}

void TakeOver(void* what) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(what);
#else
  (void)what;
#endif
}

using Clock = std::chrono::steady_clock;

// The ioctl numbers as the libraries build them, also those the kernel header spells
// differently or lacks.
constexpr unsigned long IOCTL_GET_CAPABILITIES = _IOR('U', 26, __u32);

// A URB from submit to reap. The client's memory is reachable only during its own ioctl,
// so the data lives here and goes back into the client's URB when it is reaped.
struct Urb {
  gulong clientAddress = 0;
  unsigned char type = 0;  // bulk, or control (libusb-1.0's string requests)
  unsigned char endpoint = 0;
  int size = 0;
  long number = 0;
  std::vector<std::uint8_t> bytes;
  // A read the dongle has nothing for yet: tried again from notBefore on (max: after the
  // next write).
  bool waiting = false;
  Clock::time_point notBefore = Clock::time_point::max();
  bool done = false;
  int status = 0;
  int actual = 0;
  Clock::time_point due;
};

class Client;

struct DeviceNode {
  std::unique_ptr<Device> device;
  std::string node;     // "/dev/bus/usb/001/002"
  std::string syspath;  // "/sys/devices/usb1/1-1"
  UMockdevIoctlBase* handler = nullptr;
  // The dongle works (programs a block) until then; it answers nothing before.
  Clock::time_point busyUntil;
};

}  // namespace

class Model {
 public:
  std::mutex mutex;
  Simulation sim;
  std::vector<DeviceNode> nodes;
  int nextHandleId = 1;
  UMockdevTestbed* testbed = nullptr;

  gboolean Ioctl(DeviceNode& node, UMockdevIoctlClient* client);
  void Closed(Client* client);

 private:
  struct Call;
  struct Handler {
    unsigned long request;
    void (Model::*handle)(Call&);
  };
  static const Handler HANDLERS[];

  void ConnectInfo(Call& call);
  void GetCapabilities(Call& call);
  void HubPortInfo(Call& call);
  void NoDriver(Call& call);
  void SetConfiguration(Call& call);
  void ClaimInterface(Call& call);
  void ReleaseInterface(Call& call);
  void SetInterface(Call& call);
  void Endpoint(Call& call);
  void Reset(Call& call);
  void DiscSignal(Call& call);
  void Control(Call& call);
  void SubmitUrb(Call& call);
  void DiscardUrb(Call& call);
  void ReapUrb(Call& call);
  void Unknown(Call& call);
  void SubmitControl(Client& c, const usbdevfs_urb& u, UMockdevIoctlData* submitted, long& result,
                     int& error);
  // Runs the reads left waiting whose time has come; after a write, those that waited for
  // one are tried once the dongle is done.
  void Retry(Client& client, bool afterWrite);
};

namespace {

class Client {
 public:
  Client(Model& model, DeviceNode& node) : model(model), node(node) {}
  ~Client() { model.Closed(this); }

  Model& model;
  DeviceNode& node;
  int handle = 0;  // given at the first call that a library makes on an opened device
  bool claimed = false;
  std::list<Urb> urbs;
};

std::string Hex4(unsigned v) {
  return Hex(v, 4);
}

std::string HexDump(const std::vector<std::uint8_t>& bytes) {
  std::string hex;
  for (std::uint8_t b : bytes) hex += Hex(b);
  return hex;
}

void FreeClient(gpointer data) {
  delete static_cast<Client*>(data);
}

// The umockdev record of one device: its sysfs attributes and udev properties, and its
// /dev node, which read() answers with the descriptors.
std::string DeviceRecord(const DeviceNode& n) {
  const Device& d = *n.device;
  std::vector<std::uint8_t> device, config;
  DescriptorBytes(d, 0x01, 0, 0, device);
  DescriptorBytes(d, 0x02, 0, 0, config);
  std::vector<std::uint8_t> both = device;
  both.insert(both.end(), config.begin(), config.end());
  char bus[8], number[8];
  std::snprintf(bus, sizeof bus, "%03d", d.bus);
  std::snprintf(number, sizeof number, "%03d", d.number);
  std::string r = "P: " + n.syspath.substr(4) + "\n";
  r += "N: bus/usb/" + std::string(bus) + "/" + number + "=" + HexDump(both) + "\n";
  r += "E: DEVNAME=" + n.node + "\nE: DEVTYPE=usb_device\nE: SUBSYSTEM=usb\n";
  r += "E: BUSNUM=" + std::string(bus) + "\nE: DEVNUM=" + number + "\n";
  r += "E: PRODUCT=" + Hex(d.vendor, 4) + "/" + Hex(d.product, 4) + "/100\n";
  r += "A: busnum=" + std::to_string(d.bus) + "\\n\nA: devnum=" + std::to_string(d.number) + "\\n\n";
  r += "A: idVendor=" + Hex(d.vendor, 4) + "\\n\nA: idProduct=" + Hex(d.product, 4) + "\\n\n";
  r += "A: bConfigurationValue=1\\n\nA: bNumConfigurations=1\\n\nA: bNumInterfaces= 1\\n\n";
  r += "A: speed=480\\n\nA: bMaxPacketSize0=64\\n\n";
  if (d.isDongle) {
    for (int index = 1; index <= 3; ++index) {
      std::vector<std::uint8_t> s;
      if (!DescriptorBytes(d, 0x03, index, 0x0409, s)) continue;  // a dongle without a serial number
      std::string text;
      for (std::size_t i = 2; i + 1 < s.size(); i += 2) text += static_cast<char>(s[i]);
      static const char* const NAMES[] = {"manufacturer", "product", "serial"};
      r += std::string("A: ") + NAMES[index - 1] + "=" + text + "\\n\n";
    }
  }
  r += "H: descriptors=" + HexDump(both) + "\n";
  return r;
}

// What the device answers to a control request: only GET_DESCRIPTOR to the device;
// anything else stalls (false).
bool ControlAnswer(const Device& device, unsigned requestType, unsigned request, unsigned value,
                   unsigned index, unsigned length, std::vector<std::uint8_t>& bytes) {
  if (requestType != 0x80 || request != 0x06) return false;
  if (!DescriptorBytes(device, value >> 8, value & 0xFF, index, bytes)) return false;
  if (bytes.size() > length) bytes.resize(length);
  return true;
}

}  // namespace

// A control URB: the setup packet first in its buffer, the answer after it.
void Model::SubmitControl(Client& c, const usbdevfs_urb& u, UMockdevIoctlData* submitted, long& result,
                          int& error) {
  constexpr int SETUP_BYTES = 8;
  Device& device = *c.node.device;
  UMockdevIoctlData* buffer =
      u.buffer_length >= SETUP_BYTES
          ? umockdev_ioctl_data_resolve(submitted, offsetof(usbdevfs_urb, buffer), u.buffer_length, nullptr)
          : nullptr;
  if (!buffer) {
    result = -1;
    error = u.buffer_length < SETUP_BYTES ? EINVAL : EFAULT;
    return;
  }
  const std::uint8_t* setup = buffer->data;
  const unsigned value = setup[2] | setup[3] << 8, index = setup[4] | setup[5] << 8;
  const unsigned length = setup[6] | setup[7] << 8;
  std::vector<std::uint8_t> bytes;
  Urb urb;
  urb.clientAddress = submitted->client_addr;
  urb.type = u.type;
  urb.endpoint = u.endpoint;
  urb.size = u.buffer_length;
  urb.done = true;
  urb.due = Clock::now();
  Log& rec = sim.UnitOf(device).log;
  rec.SetCaller(std::to_string(c.handle), device.dongle);
  int shown;
  if (device.gone) {
    result = -1;
    error = ENODEV;
    shown = -ERR_NODEV;
  } else if (ControlAnswer(device, setup[0], setup[1], value, index, length, bytes)) {
    urb.bytes = bytes;
    urb.actual = static_cast<int>(bytes.size());
    shown = urb.actual;
  } else {
    urb.status = -EPIPE;
    shown = -ERR_PIPE;
  }
  rec.Count("usb_control_msg");
  rec.Line("usb_control_msg " + rec.Who() + " requesttype=0x" + Hex(setup[0]) + " request=0x" +
           Hex(setup[1]) + " value=0x" + Hex4(value) + " index=0x" + Hex4(index) +
           " size=" + std::to_string(length) + " -> " + std::to_string(shown));
  if (!device.gone) c.urbs.push_back(std::move(urb));
}

void Model::Closed(Client* c) {
  std::lock_guard<std::mutex> lock(mutex);
  if (!c->handle) return;
  Unit& unit = sim.UnitOf(*c->node.device);
  Log& rec = unit.log;
  rec.SetCaller(std::to_string(c->handle), c->node.device->dongle);
  c->node.device->protocol.EndSession();
  rec.Count("usb_close");
  rec.Line("usb_close " + rec.Who() + " -> 0");
  if (!sim.WriteFilesOf(unit))
    sim.world.recorder.Line("ERROR cannot write the files into " + sim.world.recorder.Folder());
}

void Model::Retry(Client& c, bool afterWrite) {
  const Clock::time_point now = Clock::now();
  for (Urb& u : c.urbs) {
    if (!u.waiting) continue;
    if (afterWrite && u.notBefore == Clock::time_point::max()) u.notBefore = c.node.busyUntil;
    if (u.notBefore > now) continue;
    TransferRequest r;
    r.name = "usb_bulk_read";
    r.handle = std::to_string(c.handle);
    r.endpoint = u.endpoint;
    r.bytes = u.bytes.data();
    r.size = u.size;
    r.claimed = c.claimed;
    r.mayWait = true;
    TransferOutcome out = sim.Transfer(*c.node.device, r, u.number);
    if (out.waiting) {
      u.notBefore = Clock::time_point::max();
      continue;
    }
    u.waiting = false;
    u.done = true;
    u.actual = out.result < 0 ? 0 : out.result;
    u.status = out.unplugged ? -ESHUTDOWN : out.result < 0 ? out.result : 0;
    u.due = now + std::chrono::microseconds(out.busyUs);
  }
}

// One ioctl as it is handled: the device it came to, the calling descriptor's state, the
// argument (the client's pointer), and the result to complete it with.
struct Model::Call {
  Model& model;
  DeviceNode& node;
  Device& device;
  Client& c;
  UMockdevIoctlClient* client;
  unsigned long request;
  UMockdevIoctlData* arg;
  std::unique_lock<std::mutex> lock;
  Log& rec;
  const Faults& faults;
  long result = 0;
  int error = 0;
  // Set by a handler that has completed the ioctl itself.
  bool completed = false;

  void Fail(int e) {
    result = -1;
    error = e;
  }
  // What the argument points to comes over on request.
  UMockdevIoctlData* Pointed(gsize size) { return umockdev_ioctl_data_resolve(arg, 0, size, nullptr); }
  unsigned Number() {
    unsigned v = 0;
    if (UMockdevIoctlData* d = Pointed(sizeof v)) std::memcpy(&v, d->data, sizeof v);
    return v;
  }
  gulong PointerValue() const {
    gulong v = 0;
    if (arg->data_len >= static_cast<gint>(sizeof v)) std::memcpy(&v, arg->data, sizeof v);
    return v;
  }
  // The first call a library makes on an opened device stands for its usb_open.
  void Opened() {
    if (c.handle) return;
    c.handle = model.nextHandleId++;
    rec.SetCaller(std::to_string(c.handle), device.dongle);
    rec.Count("usb_open");
    rec.Line("usb_open dev=" + device.Name() + " (" + Hex4(device.vendor) + ":" + Hex4(device.product) +
             ") -> " + rec.Who());
  }
  // A line for a call on an opened device, as the library face writes it.
  void Line(const char* name, const std::string& args) {
    Opened();
    rec.SetCaller(std::to_string(c.handle), device.dongle);
    const long shown = result < 0 ? -error : result;
    rec.Count(name);
    rec.Line(std::string(name) + " " + rec.Who() + args + " -> " + std::to_string(shown));
  }
};

void Model::ConnectInfo(Call& call) {
  usbdevfs_connectinfo info{};
  info.devnum = static_cast<unsigned>(call.device.number);
  info.slow = 0;
  if (UMockdevIoctlData* d = call.Pointed(sizeof info))
    umockdev_ioctl_data_update(d, 0, reinterpret_cast<guint8*>(&info), sizeof info);
}

void Model::GetCapabilities(Call& call) {
  __u32 caps = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
  if (UMockdevIoctlData* d = call.Pointed(sizeof caps))
    umockdev_ioctl_data_update(d, 0, reinterpret_cast<guint8*>(&caps), sizeof caps);
}

void Model::HubPortInfo(Call& call) {
  call.Fail(ENOTTY);
}

// No kernel driver holds the interface.
void Model::NoDriver(Call& call) {
  call.Fail(call.device.gone ? ENODEV : ENODATA);
}

void Model::DiscSignal(Call&) {}

void Model::Unknown(Call& call) {
  call.Fail(ENOTTY);
}

void Model::SetConfiguration(Call& call) {
  const unsigned value = call.Number();
  if (call.device.gone)
    call.Fail(ENODEV);
  else if (value != 1)
    call.Fail(EINVAL);
  else if (call.device.isDongle && call.faults.configRefused) {
    call.rec.Fault("config-refused: configuration 1 refused");
    call.Fail(EPIPE);
  }
  call.Line("usb_set_configuration", " configuration=" + std::to_string(static_cast<int>(value)));
}

void Model::ClaimInterface(Call& call) {
  const unsigned value = call.Number();
  if (call.device.gone)
    call.Fail(ENODEV);
  else if (value != 0)
    call.Fail(EINVAL);
  else if (call.device.isDongle && call.faults.claimRefused) {
    call.rec.Fault("claim-refused: interface 0 refused");
    call.Fail(EBUSY);
  } else
    call.c.claimed = true;
  call.Line("usb_claim_interface", " interface=" + std::to_string(static_cast<int>(value)));
}

void Model::ReleaseInterface(Call& call) {
  const unsigned value = call.Number();
  if (call.device.gone)
    call.Fail(ENODEV);
  else if (value != 0 || !call.c.claimed)
    call.Fail(ENOENT);
  else
    call.c.claimed = false;
  call.Line("usb_release_interface", " interface=" + std::to_string(static_cast<int>(value)));
}

void Model::SetInterface(Call& call) {
  usbdevfs_setinterface s{};
  if (UMockdevIoctlData* d = call.Pointed(sizeof s)) std::memcpy(&s, d->data, sizeof s);
  if (call.device.gone)
    call.Fail(ENODEV);
  else if (s.altsetting != 0 || !call.c.claimed)
    call.Fail(EINVAL);
  call.Line("usb_set_altinterface", " alternate=" + std::to_string(s.altsetting));
}

// CLEAR_HALT and RESETEP.
void Model::Endpoint(Call& call) {
  const unsigned ep = call.Number();
  if (call.device.gone) call.Fail(ENODEV);
  call.Line(call.request == USBDEVFS_CLEAR_HALT ? "usb_clear_halt" : "usb_resetep",
            " ep=0x" + Hex(ep & 0xFF));
}

void Model::Reset(Call& call) {
  // A bus reset restarts the dongle: its session and any half-done exchange are lost.
  if (call.device.gone)
    call.Fail(ENODEV);
  else
    call.device.protocol.EndSession();
  call.Line("usb_reset", "");
}

void Model::Control(Call& call) {
  usbdevfs_ctrltransfer t{};
  UMockdevIoctlData* transfer = call.Pointed(sizeof t);
  if (transfer) std::memcpy(&t, transfer->data, sizeof t);
  std::vector<std::uint8_t> bytes;
  if (call.device.gone) {
    call.Fail(ENODEV);
  } else if (!transfer) {
    call.Fail(EFAULT);
  } else if (ControlAnswer(call.device, t.bRequestType, t.bRequest, t.wValue, t.wIndex, t.wLength, bytes)) {
    call.result = static_cast<long>(bytes.size());
    if (!bytes.empty()) {
      UMockdevIoctlData* into =
          umockdev_ioctl_data_resolve(transfer, offsetof(usbdevfs_ctrltransfer, data), t.wLength, nullptr);
      if (into) umockdev_ioctl_data_update(into, 0, bytes.data(), static_cast<gint>(bytes.size()));
    }
  } else {
    call.Fail(EPIPE);  // only GET_DESCRIPTOR to the device; anything else stalls
  }
  call.Line("usb_control_msg", " requesttype=0x" + Hex(t.bRequestType) + " request=0x" + Hex(t.bRequest) +
                                   " value=0x" + Hex4(t.wValue) + " index=0x" + Hex4(t.wIndex) + " size=" +
                                   std::to_string(t.wLength) + " timeout=" + std::to_string(t.timeout));
}

void Model::SubmitUrb(Call& call) {
  Device& device = call.device;
  Client& c = call.c;
  usbdevfs_urb u{};
  UMockdevIoctlData* submitted = call.Pointed(sizeof u);
  call.Opened();
  if (!submitted) {
    call.Fail(EFAULT);
    return;
  }
  std::memcpy(&u, submitted->data, sizeof u);
  if (u.type == USBDEVFS_URB_TYPE_CONTROL) {
    SubmitControl(c, u, submitted, call.result, call.error);
    return;
  }
  if (u.type != USBDEVFS_URB_TYPE_BULK || u.buffer_length < 0) {
    call.Fail(EINVAL);
    return;
  }
  const bool isWrite = (u.endpoint & 0x80) == 0;
  Urb urb;
  urb.clientAddress = submitted->client_addr;
  urb.type = u.type;
  urb.endpoint = u.endpoint;
  urb.size = u.buffer_length;
  urb.bytes.resize(static_cast<std::size_t>(u.buffer_length));
  if (isWrite && u.buffer_length > 0) {
    UMockdevIoctlData* from =
        umockdev_ioctl_data_resolve(submitted, offsetof(usbdevfs_urb, buffer), u.buffer_length, nullptr);
    if (!from) {
      call.Fail(EFAULT);
      return;
    }
    std::memcpy(urb.bytes.data(), from->data, urb.bytes.size());
  }
  if (device.gone) {
    // Refused at once, and counted and traced as the library face does.
    TransferRequest r;
    r.name = isWrite ? "usb_bulk_write" : "usb_bulk_read";
    r.handle = std::to_string(c.handle);
    r.endpoint = u.endpoint;
    r.bytes = urb.bytes.data();
    r.size = u.buffer_length;
    r.isWrite = isWrite;
    r.linkError = -ERR_NODEV;
    sim.Transfer(device, r);
    call.Fail(ENODEV);
    return;
  }
  urb.number = sim.NumberTransfer(device);
  c.urbs.push_back(std::move(urb));
  Urb& kept = c.urbs.back();
  TransferRequest r;
  r.name = isWrite ? "usb_bulk_write" : "usb_bulk_read";
  r.handle = std::to_string(c.handle);
  r.endpoint = kept.endpoint;
  r.bytes = kept.bytes.data();
  r.size = kept.size;
  r.isWrite = isWrite;
  r.claimed = c.claimed;
  r.mayWait = true;
  if (!isWrite && Clock::now() < call.node.busyUntil) {
    kept.waiting = true;  // the dongle has not finished what the last write asked
    kept.notBefore = call.node.busyUntil;
    return;
  }
  TransferOutcome out = sim.Transfer(device, r, kept.number);
  if (out.waiting) {
    kept.waiting = true;
    return;
  }
  if (out.result < 0) {
    // Refused at submit, as the kernel refuses an endpoint the device lacks.
    c.urbs.pop_back();
    call.Fail(-out.result);
    return;
  }
  kept.done = true;
  kept.actual = out.result;
  kept.status = out.unplugged ? -ESHUTDOWN : 0;  // the device went under it
  const Clock::time_point now = Clock::now();
  // A write is done on the bus after the link's latency; the dongle answers after its
  // own work as well.
  kept.due = now + std::chrono::microseconds(out.busyUs - out.dongleBusyUs);
  if (isWrite) {
    call.node.busyUntil = now + std::chrono::microseconds(out.busyUs);
    Retry(c, true);
  }
}

void Model::DiscardUrb(Call& call) {
  const gulong address = call.PointerValue();
  bool found = false;
  for (Urb& u : call.c.urbs) {
    if (u.clientAddress != address || u.done) continue;
    found = true;
    // The host gave up on it: the read the dongle never answered times out.
    TransferRequest r;
    r.name = "usb_bulk_read";
    r.handle = std::to_string(call.c.handle);
    r.endpoint = u.endpoint;
    r.bytes = u.bytes.data();
    r.size = u.size;
    r.claimed = call.c.claimed;
    r.mayWait = true;
    r.expire = true;
    sim.Transfer(call.device, r, u.number);
    u.waiting = false;
    u.done = true;
    u.actual = 0;
    u.status = -ECONNRESET;
    u.due = Clock::now();
  }
  if (!found) call.Fail(EINVAL);
}

// REAPURB and REAPURBNDELAY.
void Model::ReapUrb(Call& call) {
  Client& c = call.c;
  const bool block = call.request == USBDEVFS_REAPURB;
  Retry(c, false);
  if (block) {
    // Nothing done yet but a read that the dongle will answer: wait for it.
    Clock::time_point soonest = Clock::time_point::max();
    bool anyDone = false;
    for (const Urb& u : c.urbs) {
      anyDone = anyDone || u.done;
      if (u.waiting && u.notBefore < soonest) soonest = u.notBefore;
    }
    if (!anyDone && soonest != Clock::time_point::max()) {
      call.lock.unlock();
      std::this_thread::sleep_until(soonest);
      call.lock.lock();
      Retry(c, false);
    }
  }
  auto ready = c.urbs.end();
  for (auto it = c.urbs.begin(); it != c.urbs.end(); ++it)
    if (it->done) {
      ready = it;
      break;
    }
  if (ready == c.urbs.end()) {
    call.Fail(call.device.gone ? ENODEV : EAGAIN);
    return;
  }
  long sleepUs = 0;
  const Clock::time_point now = Clock::now();
  if (ready->due > now) {
    if (!block) {
      call.Fail(EAGAIN);
      return;
    }
    sleepUs = std::chrono::duration_cast<std::chrono::microseconds>(ready->due - now).count();
  }
  Urb urb = std::move(*ready);
  c.urbs.erase(ready);
  call.lock.unlock();
  ModelledWait(sleepUs);
  call.completed = true;
  gulong address = urb.clientAddress;
  UMockdevIoctlData* slot = call.Pointed(sizeof address);
  UMockdevIoctlData* into = nullptr;
  if (slot) {
    umockdev_ioctl_data_update(slot, 0, reinterpret_cast<guint8*>(&address), sizeof address);
    into = umockdev_ioctl_data_resolve(slot, 0, sizeof(usbdevfs_urb), nullptr);
  }
  if (!into) {
    umockdev_ioctl_client_complete(call.client, -1, EFAULT);
    return;
  }
  umockdev_ioctl_data_update(into, offsetof(usbdevfs_urb, status), reinterpret_cast<guint8*>(&urb.status),
                             sizeof urb.status);
  umockdev_ioctl_data_update(into, offsetof(usbdevfs_urb, actual_length),
                             reinterpret_cast<guint8*>(&urb.actual), sizeof urb.actual);
  const bool control = urb.type == USBDEVFS_URB_TYPE_CONTROL;
  if ((control || (urb.endpoint & 0x80)) && urb.actual > 0) {
    UMockdevIoctlData* buffer =
        umockdev_ioctl_data_resolve(into, offsetof(usbdevfs_urb, buffer), urb.size, nullptr);
    if (buffer) umockdev_ioctl_data_update(buffer, control ? 8 : 0, urb.bytes.data(), urb.actual);
  }
  umockdev_ioctl_client_complete(call.client, 0, 0);
}

// The handler of each request; anything else answers ENOTTY.
const Model::Handler Model::HANDLERS[] = {
    {USBDEVFS_CONNECTINFO, &Model::ConnectInfo},
    {IOCTL_GET_CAPABILITIES, &Model::GetCapabilities},
    {USBDEVFS_HUB_PORTINFO, &Model::HubPortInfo},
    {USBDEVFS_GETDRIVER, &Model::NoDriver},
    {USBDEVFS_IOCTL, &Model::NoDriver},
    {USBDEVFS_SETCONFIGURATION, &Model::SetConfiguration},
    {USBDEVFS_CLAIMINTERFACE, &Model::ClaimInterface},
    {USBDEVFS_RELEASEINTERFACE, &Model::ReleaseInterface},
    {USBDEVFS_SETINTERFACE, &Model::SetInterface},
    {USBDEVFS_CLEAR_HALT, &Model::Endpoint},
    {USBDEVFS_RESETEP, &Model::Endpoint},
    {USBDEVFS_RESET, &Model::Reset},
    {USBDEVFS_DISCSIGNAL, &Model::DiscSignal},
    {USBDEVFS_CONTROL, &Model::Control},
    {USBDEVFS_SUBMITURB, &Model::SubmitUrb},
    {USBDEVFS_DISCARDURB, &Model::DiscardUrb},
    {USBDEVFS_REAPURB, &Model::ReapUrb},
    {USBDEVFS_REAPURBNDELAY, &Model::ReapUrb},
};

gboolean Model::Ioctl(DeviceNode& node, UMockdevIoctlClient* client) {
  auto* c = static_cast<Client*>(g_object_get_data(G_OBJECT(client), "corvanta-client"));
  if (!c) {
    c = new Client(*this, node);
    g_object_set_data_full(G_OBJECT(client), "corvanta-client", c, FreeClient);
  }
  std::unique_lock<std::mutex> lock(mutex);
  Unit& unit = sim.UnitOf(*node.device);
  Call call{*this,
            node,
            *node.device,
            *c,
            client,
            umockdev_ioctl_client_get_request(client),
            umockdev_ioctl_client_get_arg(client),
            std::move(lock),
            unit.log,
            unit.faults()};
  void (Model::*handle)(Call&) = &Model::Unknown;
  for (const Handler& h : HANDLERS)
    if (h.request == call.request) handle = h.handle;
  (this->*handle)(call);
  if (call.completed) return TRUE;
  if (call.lock.owns_lock()) call.lock.unlock();
  umockdev_ioctl_client_complete(client, call.result, call.error);
  return TRUE;
}

namespace {

gboolean HandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
  TakeOver(data);
  auto* pair = static_cast<std::pair<Model*, DeviceNode*>*>(data);
  const gboolean handled = pair->first->Ioctl(*pair->second, client);
  HandOver(data);
  return handled;
}

}  // namespace

EmulatedBus::EmulatedBus() : model(std::make_unique<Model>()) {
  Model& m = *model;
  // Only tests make an emulated bus, and they read its trace.
  m.sim.world.recorder.KeepInMemory(true);
  m.sim.Reset();
  m.sim.ApplyEnvironment();
  m.testbed = umockdev_testbed_new();
  // The ports taken on each bus so far: a hub numbers its ports from 1.
  std::map<int, int> portsTaken;
  for (std::unique_ptr<Device>& device : MakeDevices(m.sim.world)) {
    DeviceNode n;
    char name[32];
    std::snprintf(name, sizeof name, "/dev/bus/usb/%03d/%03d", device->bus, device->number);
    n.node = name;
    // Bus 1's first device is its root hub; every other device hangs off the next free port
    // of its bus's root.
    const bool root = device->number == 1 && device->bus == 1;
    n.syspath =
        "/sys/devices/usb" + std::to_string(device->bus) +
        (root ? "" : "/" + std::to_string(device->bus) + "-" + std::to_string(++portsTaken[device->bus]));
    n.device = std::move(device);
    m.nodes.push_back(std::move(n));
  }
  for (DeviceNode& n : m.nodes) {
    GError* e = nullptr;
    if (!umockdev_testbed_add_from_string(m.testbed, DeviceRecord(n).c_str(), &e)) {
      error = std::string("cannot add ") + n.node + ": " + (e ? e->message : "?");
      if (e) g_error_free(e);
      return;
    }
    n.handler = umockdev_ioctl_base_new();
    auto* pair = new std::pair<Model*, DeviceNode*>(&m, &n);
    g_signal_connect_data(
        n.handler, "handle-ioctl", G_CALLBACK(HandleIoctl), pair,
        [](gpointer p, GClosure*) {
          TakeOver(p);
          delete static_cast<std::pair<Model*, DeviceNode*>*>(p);
        },
        GConnectFlags(0));
    HandOver(pair);
    if (!umockdev_testbed_attach_ioctl(m.testbed, n.node.c_str(), n.handler, &e)) {
      error = std::string("cannot attach the device model to ") + n.node + ": " + (e ? e->message : "?");
      if (e) g_error_free(e);
      return;
    }
  }
}

EmulatedBus::~EmulatedBus() {
  Model& m = *model;
  // Handlers first: a client's last close is written before the files.
  if (m.testbed) {
    for (DeviceNode& n : m.nodes) {
      if (n.handler) {
        umockdev_testbed_detach_ioctl(m.testbed, n.node.c_str(), nullptr);
        g_object_unref(n.handler);
      }
    }
    g_object_unref(m.testbed);
  }
  std::lock_guard<std::mutex> lock(m.mutex);
  m.sim.world.recorder.FlushNotes();
  m.sim.world.recorder.Line("SIM exit");
  m.sim.WriteFiles();
}

std::string EmulatedBus::RootDir() const {
  gchar* dir = umockdev_testbed_get_root_dir(model->testbed);
  std::string text = dir ? dir : "";
  g_free(dir);
  return text;
}

long long EmulatedBus::Counter(const std::string& name) const {
  std::lock_guard<std::mutex> lock(model->mutex);
  return model->sim.Counter(name);
}

long long EmulatedBus::DongleCounter(int dongle, const std::string& name) const {
  std::lock_guard<std::mutex> lock(model->mutex);
  return model->sim.UnitCounter(dongle, name);
}

std::string EmulatedBus::Trace() const {
  std::lock_guard<std::mutex> lock(model->mutex);
  return model->sim.world.recorder.Text();
}

bool EmulatedBus::ReadMemory(unsigned address, void* destination, unsigned length, int dongle) const {
  std::lock_guard<std::mutex> lock(model->mutex);
  if (dongle < 1 || dongle > MAX_DONGLES) return false;
  Unit& unit = model->sim.world.Dongle(dongle);
  std::lock_guard<std::mutex> hold(unit.mutex);
  Target& target = unit.target;
  if (!destination || target.Find(address, length) == Memory::NONE) return false;
  if (length) std::memcpy(destination, target.At(address), length);
  return true;
}

bool EmulatedBus::WriteFiles() {
  std::lock_guard<std::mutex> lock(model->mutex);
  return model->sim.WriteFiles();
}

}  // namespace sim::usbfs
