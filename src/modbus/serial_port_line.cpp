#include "serial_port_line.h"

#include <QSerialPort>

ByteArray TakeInput(QSerialPort& port) {
    const QByteArray got = port.readAll();
    return ByteArray(got.begin(), got.end());
}

ByteArray DiscardInput(QSerialPort& port) {
    ByteArray dropped = TakeInput(port);
    port.clear(QSerialPort::Input);
    return dropped;
}
