# The plug-in's version, for both builds (CMakeLists.txt reads it from here).
QUORVEL_VERSION = 0.2.0

# The plug-in's sources, for Quorvel.pro. CMakeLists.txt lists the same files for its targets and
# stops at configure time when the two lists differ.
QUORVEL_MODBUS_SOURCES = \
    modbus/bit_packing.cpp \
    modbus/byte_order.cpp \
    modbus/intake.cpp \
    modbus/read_bits.cpp \
    modbus/read_registers.cpp \
    modbus/reply.cpp \
    modbus/write_coils.cpp \
    modbus/write_registers.cpp

QUORVEL_PLUGIN_SOURCES = \
    plugin/exports.cpp \
    plugin/qt4_abi.cpp \
    plugin/quorvel.cpp \
    plugin/runtime_release.cpp
