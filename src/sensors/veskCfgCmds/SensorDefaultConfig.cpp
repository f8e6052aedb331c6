/*
 * Describes a sensor daemon's configuration as static tables of keys, value types and help texts,
 * and builds a store of default values to match. init_static loads the tables into four definition
 * stores, where the collectors, sensors and blaster rows of the top-level table lead to the stores
 * for their nested blocks. The constructor calls init_static first, then fills small block stores,
 * puts them into the top-level value store and adds the plain settings. The definition stores are
 * shared by the whole process, while the values belong to the object being built.
 */
#include "sensors/veskCfgCmds/SensorDefaultConfig.h"

#include <string>

#include "util/Version.h"

// Where the proxy programs are installed; the build passes its install directory.
#ifndef KELVO_PROXY_DIR
#define KELVO_PROXY_DIR "/opt/Orvane/kelvo"
#endif

namespace Cfg {

// The top-level table below keeps the addresses of the first three stores, so it can be set up
// while they are still empty; init_static fills them later. They may not be constructed yet while
// a global of another source file is initialised, so build a SensorDefaultConfig from main on, not
// in such an initialiser.
ParamDefStore SensorDefaultConfig::collectorDefStore;
ParamDefStore SensorDefaultConfig::sensorsDefStore;
ParamDefStore SensorDefaultConfig::blasterDefStore;
ParamDefStore SensorDefaultConfig::kelvoSensorsDefStore;
int SensorDefaultConfig::init_static_flag = 0;

// A row gives the value type, a letter or 0 for none, the key, the help text and, for a nested
// block, the store describing it (nullptr for a plain value). The port is a string so that a
// service name fits as well as a number.
const ParamDef SensorDefaultConfig::collectorHostPortDefinition[numCollectorDefs] = {
    {strVec, 0, COLHOST, "Hostname or IP address of a Kelvo collector.", nullptr},
    {strVec, 0, COLPORT, "Service name or port number of the Kelvo collector.", nullptr},
};

// Keep the rows in step with numSensorsDefs: a ninth row alone does not compile, but a missing one
// may compile and leave a blank last entry that init_static still passes on.
const ParamDef SensorDefaultConfig::sensorsDefinition[numSensorsDefs] = {
    {strVec, 0, SENSNAME, "Name of the sensor.", nullptr},
    {intVec, 0, SENSPERIOD, "Period in seconds of the sensor.", nullptr},
    {strVec, 0, SENSFILTER, "An optional filter definition.", nullptr},
    {strVec, 0, SENSTYPE, "Optional parameter describing type of sensor.", nullptr},
    {strVec, 0, SENSPCMD, "Optional parameter specifying the proxy command.", nullptr},
    {strVec, 0, SENSPARGS, "Optional parameter specifying args for the proxy command.", nullptr},
    {strVec, 0, SENSSUBCMD, "Optional parameter specifying the command to be sent to proxy for data.", nullptr},
    {strVec, 0, SENSRESTRICT, "Optional parameter that restrics this sensor to a node or node class.", nullptr},
};

// The two period keys differ in unit: one second is 1000000 in a blaster block but 1 in a sensor
// block.
const ParamDef SensorDefaultConfig::blasterDefinition[numBlasterDefs] = {
    {strVec, 0, BLASTERTYPE, "Type of blaster to be used (default: metric).", nullptr},
    {intVec, 0, BLASTERPERIOD, "Period in microseconds of the blaster sensor.", nullptr},
};

// The letters differ from row to row, counting case ('p' delays the first poll, 'P' is a program
// path), so a new row needs a free letter or 0. The last three rows are the ones with a nested
// store.
const ParamDef SensorDefaultConfig::kelvoSensorsDefinition[numKelvoSensorsDefs] = {
    {strVec, 0, RELEASE, "Version and release number of the associated Kelvo software.", nullptr},
    {strVec, 'N', HOSTNAME, "Optional hostname to be used instead of the configured Linux hostname", nullptr},
    {flag, 'd', DAEMONIZE, "Daemonize (put in background)", nullptr},
    {flag, 'F', MONREMOTEFS, "Monitor mounted remote filesystems in addition to the local filesystems", nullptr},
    {strVec, 'I', IPFIXIF, "Interface/address used for outgoing IPFIX traffic. Default: any.", nullptr},
    {strVec, 'L', LOGFILE, "Path and name of logfile. Default: stdout.", nullptr},
    {strVec, 'V', LOGLEVEL, "Log file level. Must be debug, info, warning, error", nullptr},
    {flag, 'p', DELAY_INITIAL_POLL, "Delay the initial poll of sensors with longer intervals", nullptr},
    {intVec, 0, SENSORTCPTIMEOUT, "Sensor socket timeout in seconds. Default: 60 - defined in SensorCtrl", nullptr},
    {strVec, 'R', PIDDIR, "Path to the directory where the PID file is stored.", nullptr},
    {strVec, 'C', CONFIG, "Path and name of the configuration file.", nullptr},
    {strVec, 'E', METACFGDIR, "Path to the directory where meta configuration files are found.", nullptr},
    {strVec, 'M', KAVSTAT, "Path and name of the KavstatSockProxy executable.", nullptr},
    {strVec, 'G', KAVCMD, "Path and name of the KavCmdProxy executable.", nullptr},
    {strVec, 'K', KAVDFCMD, "Path and name of the KavDFProxy executable.", nullptr},
    {strVec, 'P', CEPHRADOS, "Path and name of the Quarnel executable.", nullptr},
    {strVec, 'Q', CEPHMON, "Path and name of the Quarvik executable.", nullptr},
    {strVec, 'W', SMBSTAT, "Path and name of the smbstatus executable.", nullptr},
    {strVec, 'X', CTDBSTAT, "Path and name of the zelt_probe executable.", nullptr},
    {strVec, 0, COLCAND, "List of collector candidates.", nullptr},
    {intVec, 0, COLREDUNDANCY, "Number of collectors that are selected from collector candidates. 0==all.", nullptr},
    {strVec, 0, COLAUTOFED, "Enable or disable automatic federation configuration.", nullptr},
    {paramVec, 0, COLLECTORS, "List of collectors that are actively used.", &collectorDefStore},
    {paramVec, 0, SENSORS, "List of sensor configurations.", &sensorsDefStore},
    {paramVec, 0, BLASTERMODE, "Blaster configuration.", &blasterDefStore},
};

namespace {

struct DefaultSensor {
    const char* name;
    int period;  // seconds; 0 = configured but not run
};

// The constructor turns a row into a sensor block whatever its period: {"CPU", 1} gives name CPU
// and period 1, and {"Diskstat", 0} still gives a block, with period 0. The loop takes its length
// from the array, so adding a sensor takes just a row here.
const DefaultSensor defaultSensors[] = {
    {"CPU", 1},
    {"Load", 1},
    {"Memory", 1},
    {"Network", 1},
    {"Netstat", 10},
    {"Diskstat", 0},
    {"VeskDisk", 0},
    {"VeskFileset", 0},
    {"VeskFilesystem", 1},
    {"VeskTARQDisk", 1},
    {"VeskPool", 0},
    {"VeskPoolIO", 0},
    {"VeskVFS", 1},
    {"VeskNode", 0},
    {"VeskNodeAPI", 0},
    {"VeskFilesystemAPI", 1},
    {"VeskQVR", 0},
    {"VeskQVRFS", 0},
    {"VeskQVRFSET", 0},
    {"VeskRPCS", 10},
    {"VeskFilesetQuota", 0},
    {"Infiniband", 0},
    {"VeskDiskCap", 0},
    {"VeskWaiters", 10},
    {"VeskEventProducer", 60},
    {"VeskMutex", 0},
    {"VeskCondvar", 0},
    {"VeskQoS", 0},
    {"VeskPLOV", 0},
    {"VeskMeshward", 0},
    {"VeskHardware", 0},
    {"Veskkavhealth", 30},
};

}  // namespace

// The nested stores are filled before the top-level table that points to them is registered, so
// its links lead to complete descriptions. No lock is taken: make the first call before starting
// threads that use the stores.
void SensorDefaultConfig::init_static() {
    // A repeated call is refused at each table's first row and changes nothing.
    collectorDefStore.putDefArray(numCollectorDefs, collectorHostPortDefinition);
    sensorsDefStore.putDefArray(numSensorsDefs, sensorsDefinition);
    blasterDefStore.putDefArray(numBlasterDefs, blasterDefinition);
    kelvoSensorsDefStore.putDefArray(numKelvoSensorsDefs, kelvoSensorsDefinition);
    init_static_flag = 1;
}

SensorDefaultConfig::SensorDefaultConfig() {
    init_static();

    // The put call has to suit the type in the table: COLPORT is strVec, so the port goes in as
    // text although it is a number.
    collectorValStore.putStr(COLHOST, "");
    collectorValStore.putStr(COLPORT, "4739");
    kelvoSensorStore.putStore(COLLECTORS, collectorValStore);

    bool first = true;
    for (const DefaultSensor& sensor : defaultSensors) {
        // One store serves for the whole loop and is not cleared between rows. Name and period are
        // set on each pass; a key set for just some sensors would have to be reset for the others.
        sensorValStore.putStr(SENSNAME, sensor.name);
        sensorValStore.putInt(SENSPERIOD, sensor.period);
        // CPU, the first row, starts the sensors list with putStore; the rows from Load on are
        // added to it with appendStore.
        if (first) kelvoSensorStore.putStore(SENSORS, sensorValStore);
        else kelvoSensorStore.appendStore(SENSORS, sensorValStore);
        first = false;
    }

    // Starting from a std::string makes + join text even when the version is a plain C string;
    // version 1.2 and release 3 would give 1.2-3.
    kelvoSensorStore.putStr(RELEASE, std::string(KELVO_VERSION_STRING) + "-" + KELVO_RELEASE_STRING);
    kelvoSensorStore.putStr(HOSTNAME, "");
    kelvoSensorStore.putFlag(DAEMONIZE, true);
    kelvoSensorStore.putStr(IPFIXIF, "0.0.0.0");
    kelvoSensorStore.putStr(LOGFILE, "/var/log/kelvo/KelvoSensors.log");
    kelvoSensorStore.putStr(LOGLEVEL, "info");
    kelvoSensorStore.putFlag(DELAY_INITIAL_POLL, true);
    kelvoSensorStore.putStr(PIDDIR, ".");
    kelvoSensorStore.putStr(CONFIG, "/opt/Orvane/kelvo/KelvoSensors.cfg");
    // The three Kav programs follow the build's directory, which needs no trailing slash since one
    // is added here: /usr/lib/kelvo would give /usr/lib/kelvo/KavCmdProxy. The two paths after
    // them are fixed.
    const std::string proxyDir = KELVO_PROXY_DIR;
    kelvoSensorStore.putStr(KAVSTAT, proxyDir + "/KavstatSockProxy");
    kelvoSensorStore.putStr(KAVCMD, proxyDir + "/KavCmdProxy");
    kelvoSensorStore.putStr(KAVDFCMD, proxyDir + "/KavDFProxy");
    kelvoSensorStore.putStr(CEPHRADOS, "/opt/Orvane/kelvo/Quarnel");
    kelvoSensorStore.putStr(CEPHMON, "/opt/Orvane/kelvo/Quarvik");
    kelvoSensorStore.putStr(SMBSTAT, "");
    kelvoSensorStore.putStr(CTDBSTAT, "");
    kelvoSensorStore.putStr(COLCAND, "");
    // By the table's help text 0 would select all candidates; 2 limits the number. Keys such as
    // SENSORTCPTIMEOUT, METACFGDIR and BLASTERMODE are in the schema but get no value in this
    // constructor, so a reader of the defaults must cope with their absence.
    kelvoSensorStore.putInt(COLREDUNDANCY, 2);
}

}  // namespace Cfg
