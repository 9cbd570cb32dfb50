#include "manifest/identity.h"

#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

namespace {

TEST(ManifestIdentity, NamesTheProgram) {
  const manifest::AppIdentity& id = manifest::kIdentity;
  EXPECT_EQ(id.product_name, "Ravlo");
  EXPECT_EQ(id.version, "0.2.1");
  EXPECT_EQ(id.identifier, "app.ravlo.recorder");
  EXPECT_EQ(id.authors, "");
  EXPECT_EQ(id.description, "");
  EXPECT_EQ(id.short_name, "ravlo");
  // The numeric version and the text come from the same project version.
  EXPECT_EQ(fmt::format("{}.{}.{}", manifest::kVersion.major, manifest::kVersion.minor, manifest::kVersion.patch),
            id.version);
}

}  // namespace
