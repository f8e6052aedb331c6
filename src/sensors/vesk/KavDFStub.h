#ifndef KELVO_SENSORS_VESK_KAVDFSTUB_H
#define KELVO_SENSORS_VESK_KAVDFSTUB_H

#include "sensors/vesk/CommandProxyStub.h"

// The disk-free command proxy: capacity, fileset, pool, quota and QoS requests.
extern const CommandProxySpec kKavDFProxySpec;
using KavDFStub = CommandProxyStub<kKavDFProxySpec>;

// The repository command proxy: the disk list of the disk-to-pool map.
extern const CommandProxySpec kKavCmdProxySpec;
using KavCmdStub = CommandProxyStub<kKavCmdProxySpec>;

// Their process-wide states read the programs' paths from the configuration.
template <>
KavDFStub::Shared& KavDFStub::processState();
template <>
KavCmdStub::Shared& KavCmdStub::processState();

#endif
