/*
 * Turns the text of a generic sensor's meta file into the spec that the sensor tests build from,
 * by way of the real schema, parser and spec builder.
 */
#ifndef KELVO_TESTS_SENSORS_GENERICTESTSUPPORT_H
#define KELVO_TESTS_SENSORS_GENERICTESTSUPPORT_H

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "sensors/GenericSensorMeta.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "util/CfgFileParser.h"

namespace generictest {

inline std::string fixturePath(const std::string& name) { return testsupport::fixturePath("generic/" + name); }
inline std::string fixture(const std::string& name) { return testsupport::fixtureText("generic/" + name); }

// The sensor description a meta text gives; an empty spec (and a failed
// expectation) when the text is refused.
inline GenericSensorSpec specOf(const std::string& metaText) {
    GenericMetaSchema schema;
    Cfg::ParamValStore meta(*schema.emptyValues());
    std::istringstream in(metaText);
    Cfg::CfgFileParser parser;
    // EXPECT rather than ASSERT here and below, since ASSERT needs a function returning void. The
    // text of the last message, if there is one, explains a refusal.
    EXPECT_TRUE(parser.parse(in, meta, *schema.definitions()));
    GenericSensorSpec spec;
    std::vector<GenericMetaMessage> messages;
    EXPECT_TRUE(buildGenericSensorSpec(meta, Cfg::ParamValStore(), "meta.cfg", "Gen", spec, messages))
        << (messages.empty() ? std::string() : messages.back().text);
    return spec;
}

}  // namespace generictest

#endif
