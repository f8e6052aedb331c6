/*
 * Names the configuration keys and declares the class that ties them to a schema and a set of
 * defaults. The class has two halves: static tables and definition stores, which init_static
 * connects, and value stores that belong to an object and are filled by its constructor. Code that
 * needs just the schema calls init_static and then the static getters. Code that needs the
 * defaults constructs an object, which registers the schema on the way, and takes the values from
 * get_KelvoSensorsConfig.
 */
#ifndef KELVO_SENSORS_VESKCFGCMDS_SENSORDEFAULTCONFIG_H
#define KELVO_SENSORS_VESKCFGCMDS_SENSORDEFAULTCONFIG_H

#include <string>

#include "util/ParamDef.h"
#include "util/ParamValue.h"

namespace Cfg {

// Top-level keys of the daemon's configuration file.
inline const std::string RELEASE = "release";
// Being inline, a key is one object for the whole program, not a copy per source file. The
// definition tables are built from these strings and come after this header in their source file,
// so the strings are initialised first.
inline const std::string DAEMONIZE = "daemonize";
inline const std::string IPFIXIF = "ipfixinterface";
// A name here is only text. It enters the daemon's schema through a row in kelvoSensorsDefinition,
// as DAEMONIZE does; IPFIXPORT has no row there.
inline const std::string IPFIXPORT = "ipfixport";
inline const std::string QUERYSOCK = "querysocket";
inline const std::string QUERYIFFB = "fallbackqueryinterface";
inline const std::string QUERYPORTFB = "fallbackqueryport";
inline const std::string QUERYIF = "queryinterface";
inline const std::string QUERYPORT = "queryport";
inline const std::string QUERY2PORT = "query2port";
inline const std::string FEDIF = "federationinterface";
inline const std::string FEDPORT = "federationport";
inline const std::string FEDWKPEERCHECK = "federationwkpeercheck";
inline const std::string FEDPEERTIMEOUT = "federationpeertimeout";
inline const std::string FEDRETRYTIMEOUT = "federationretrytimeout";
inline const std::string IPFIXIPLIST = "ipfixiplist";
inline const std::string IPFIXIPLISTREFRESH = "ipfixiplistrefresh";
inline const std::string LOGFILE = "logfile";
inline const std::string LOGLEVEL = "loglevel";
inline const std::string SENSORTCPTIMEOUT = "sensortcptimeout";
inline const std::string PIDDIR = "piddir";
inline const std::string DATADIR = "datadir";
inline const std::string PEERS = "peers";
inline const std::string DOMAINS = "domains";
inline const std::string CONFIG = "config";
inline const std::string INTSENSOR = "internalsensor";
inline const std::string METACFGDIR = "metaCfgdir";
inline const std::string DELAY_INITIAL_POLL = "delay_initial_poll";
// The same text as COLHOST, as PEERPORT is the same as COLPORT. Such keys are told apart by the
// block they stand in, not by their spelling.
inline const std::string PEERHOST = "host";
inline const std::string PEERPORT = "port";
inline const std::string AGGREGATION = "aggregation";
inline const std::string RAM = "ram";
inline const std::string DURATION = "duration";
inline const std::string FILESIZE = "filesize";
inline const std::string FILES = "files";
inline const std::string HOSTNAME = "hostname";
inline const std::string COLLECTORS = "collectors";
inline const std::string SENSORS = "sensors";
inline const std::string BLASTERMODE = "blaster";
inline const std::string BLASTERTYPE = "blastertype";
inline const std::string BLASTERPERIOD = "blasterperiod";
inline const std::string KAVSTAT = "kavstat";
inline const std::string KAVCMD = "kavcmd";
inline const std::string KAVDFCMD = "kavdfcmd";
inline const std::string COLCAND = "colCandidates";
inline const std::string COLREDUNDANCY = "colRedundancy";
inline const std::string COLAUTOFED = "colAutoFederation";
inline const std::string MONREMOTEFS = "monremotefs";
inline const std::string CEPHRADOS = "cephRados";
inline const std::string CEPHMON = "cephMon";
inline const std::string SMBSTAT = "smbstat";
inline const std::string CTDBSTAT = "ctdbstat";
// Keys of a collector block.
inline const std::string COLHOST = "host";
inline const std::string COLPORT = "port";
// Keys of a sensor block.
inline const std::string SENSNAME = "name";
// The value is in seconds, and 0 keeps the sensor configured but not run.
inline const std::string SENSPERIOD = "period";
inline const std::string SENSFILTER = "filter";
inline const std::string SENSTYPE = "type";
inline const std::string SENSPCMD = "proxyCmd";
inline const std::string SENSPARGS = "proxyArgs";
inline const std::string SENSSUBCMD = "subcmd";
inline const std::string SENSRESTRICT = "restrict";
inline const std::string SENSRESTRICTSINGLEPRE = "@";
inline const std::string SENSRESTRICTSINGLEKEY = "CLUSTER_PERF_SENSOR";
// Keys of generic-sensor meta files.
inline const std::string KEYELEMS = "keyelems";
inline const std::string PROXYCONF = "proxy";
inline const std::string METRICS = "metrics";
inline const std::string KEYPOS = "pos";
inline const std::string KEYELEM = "elem";
// Spelled like SENSNAME, and MTYPE like SENSTYPE; changing one constant leaves its twin as it was.
inline const std::string MNAME = "name";
inline const std::string MID = "id";
inline const std::string MTYPE = "type";
inline const std::string MLEN = "len";
inline const std::string MSEMANTIC = "semantic";
inline const std::string SENSORID = "sensorID";
inline const std::string PMMONITOR = "pmmonitor";
inline const std::string PMMONITORCMD = "pmmonitorcmd";
inline const std::string PMMONITORCFG = "pmmonitorcfg";

// A plain const int has its value at compile time, so it can be used even while other globals are
// being initialised.
const int IPFIXIPLISTREFRESH_DEFAULT = 300;

// The daemon's schema (shared with the configuration tools) and its built-in defaults.
class SensorDefaultConfig {
public:
    // Fills the four definition stores once; later calls change nothing.
    static void init_static();
    // Registers the schema and builds the defaults.
    SensorDefaultConfig();

    // The static getters do not call init_static themselves: until it has run, or an object has
    // been constructed, they give stores without definitions. The references stay valid until the
    // program's statics are destroyed.
    static const ParamDefStore& get_SensorsDefinition() { return sensorsDefStore; }
    static const ParamDefStore& get_KelvoSensorsDefinition() { return kelvoSensorsDefStore; }
    static const ParamDefStore& get_CollectorDefinition() { return collectorDefStore; }
    static const ParamDefStore& get_BlasterDefinition() { return blasterDefStore; }
    // Gives the object's own store, not a copy: a change made through the reference changes this
    // object's values, and the reference must not outlive the object.
    ParamValStore& get_KelvoSensorsConfig() { return kelvoSensorStore; }

    // These counts size the tables and are also what init_static passes to putDefArray, so a new
    // row means raising its count in the same change.
    static const unsigned int numCollectorDefs = 2;
    static const unsigned int numSensorsDefs = 8;
    static const unsigned int numBlasterDefs = 2;
    static const unsigned int numKelvoSensorsDefs = 25;

    static const ParamDef collectorHostPortDefinition[numCollectorDefs];
    static const ParamDef sensorsDefinition[numSensorsDefs];
    static const ParamDef blasterDefinition[numBlasterDefs];
    static const ParamDef kelvoSensorsDefinition[numKelvoSensorsDefs];

    // One set for the process, shared by all SensorDefaultConfig objects; constructing a second
    // object registers nothing new.
    static ParamDefStore collectorDefStore;
    static ParamDefStore sensorsDefStore;
    static ParamDefStore blasterDefStore;
    static ParamDefStore kelvoSensorsDefStore;
    // Goes from 0 to 1 at the end of init_static, after the four tables have been handed over.
    static int init_static_flag;

private:
    // The first two are working stores in which the constructor puts together a collector or
    // sensor block before adding it to kelvoSensorStore, the one handed out.
    ParamValStore collectorValStore;
    ParamValStore sensorValStore;
    ParamValStore kelvoSensorStore;
};

}  // namespace Cfg

#endif
