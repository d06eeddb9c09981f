#include "serial/port_list.h"

#include <numeric>

#include "serial/sio.h"

namespace qm571 {

std::vector<ListedPort> ListPorts(ISio& sio, std::span<const int> numbers, bool tryOpen,
                                  bool tryRemote) {
    std::vector<ListedPort> out;
    out.reserve(numbers.size());
    int listed = 0;
    for (const int n : numbers) {
        ListedPort port{n, tryOpen, false, 0, sio.sio_listedunopened(n)};
        // A server that is down must neither delay the list nor move the
        // positions after it: its port is listed without connecting.
        if (port.remote && !tryRemote) port.tried = false;
        if (port.tried) {
            port.opens = sio.sio_open(n) == SIO_OK;
            sio.sio_close(n);
        }
        if ((port.opens || port.remote) && n >= 1 && n <= kMaxListedPort) port.position = ++listed;
        out.push_back(port);
    }
    return out;
}

std::vector<int> PortsThatOpen(ISio& sio) {
    std::vector<int> numbers(kMaxListedPort);
    std::iota(numbers.begin(), numbers.end(), 1);
    std::vector<int> out;
    for (const ListedPort& port : ListPorts(sio, numbers)) {
        if (port.position > 0) out.push_back(port.number);
    }
    return out;
}

}  // namespace qm571
