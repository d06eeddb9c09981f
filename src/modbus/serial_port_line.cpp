/*
 * Takes whatever input the device already holds without waiting; on a QSerialPort, DiscardInput
 * also clears the port's input buffer.
 */
#include "serial_port_line.h"

#include <QSerialPort>

ByteArray TakeInput(QIODevice& port) {
    const QByteArray got = port.readAll();
    return ByteArray(got.begin(), got.end());
}

ByteArray DiscardInput(QIODevice& port) {
    ByteArray dropped = TakeInput(port);
    if (auto* serial = qobject_cast<QSerialPort*>(&port)) serial->clear(QSerialPort::Input);
    return dropped;
}
