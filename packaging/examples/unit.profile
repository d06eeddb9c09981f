# An example profile for qm571ctl apply and qm571ctl batch: a slave line
# at 19200 bit/s with even parity, both masters at 9600 bit/s. Make your own
# with "qm571ctl dump unit.profile" from a unit configured by hand, edit it,
# then configure a series of units with
#   qm571ctl --port /dev/ttyUSB0 batch unit.profile --report units.csv
# Values are in the device's own units; a parameter left out is not written.

[slave]
baud = 19200  # unit: bit/s
stop_bits = 1
parity = even
byte_length = 8  # unit: bits
gap_time = 4  # unit: byte times

[master1]
baud = 9600  # unit: bit/s
stop_bits = 1
parity = none
byte_length = 8  # unit: bits
gap_time = 4  # unit: byte times

[master2]
baud = 9600  # unit: bit/s
stop_bits = 1
parity = none
byte_length = 8  # unit: bits
gap_time = 4  # unit: byte times

[device]
mode = send-while-receiving
idle_timeout = 10  # unit: 10 ms
