// The settings of a serial line: the one shape every layer passes them in
// (the window's serial library decodes its codes into it, qm571ctl's options
// fill it, a link sets its line from it).
#pragma once

namespace qm571 {

struct LinkSettings {
    int rate = 9600;
    int dataBits = 8;  // 5..8
    enum Parity { None, Odd, Even, Mark, Space } parity = None;
    int stopBits = 1;  // 1 or 2
    enum Flow { NoFlow, Hardware, Software } flow = NoFlow;
    bool operator==(const LinkSettings&) const = default;
};

}  // namespace qm571
