// The one lister of numbered ports. The window's port list, "qm571-config
// --list-ports", "qm571ctl ports" and the port the window opened last (a
// position in that list) all come from here, so that they never disagree
// about which ports open or how they are numbered.
#pragma once

#include <span>
#include <vector>

namespace qm571 {

class ISio;

// The window lists ports 1..kMaxListedPort.
inline constexpr int kMaxListedPort = 100;

struct ListedPort {
    int number = 0;      // n of COMn
    bool tried = false;  // opened (and closed again) to see whether it opens
    bool opens = false;  // it opened just now
    // 1-based place in the window's list (the ports up to kMaxListedPort that
    // open, in ascending order); 0 when it is not in the list or was not tried.
    int position = 0;
    // A device server's port (ISio::sio_listedunopened): in the list whether
    // or not its server answers, and tried only when the caller asks.
    bool remote = false;
};

// Each of `numbers` (ascending) in turn: opened and closed again at once
// through `sio` when `tryOpen`, otherwise left alone. Opening toggles DTR and
// RTS on many adapters, which can reset the device behind them, so a caller
// that only names ports passes false.
// A device server's port is connected to only when `tryRemote` too.
std::vector<ListedPort> ListPorts(ISio& sio, std::span<const int> numbers, bool tryOpen = true,
                                  bool tryRemote = false);

// The window's list: the numbers 1..kMaxListedPort that open now, ascending.
std::vector<int> PortsThatOpen(ISio& sio);

}  // namespace qm571
