/*
 * Checks that Bundle finds resources inside a root folder by name, type and optional subfolder,
 * and refuses any name or type that could reach outside that folder. The fixture builds a
 * temporary root for each process. The root holds one file and one file in a subfolder. A sibling
 * file sits just outside the root, so an escape attempt would find it.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/foundation/Bundle.h"

using namespace platform::foundation;
namespace fs = std::filesystem;

class BundleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps concurrent test runs from sharing one root.
        root = fs::temp_directory_path() / ("orvo-bundle-" + std::to_string(::getpid()));
        fs::create_directories(root / "devices");
        std::ofstream(root / "stock.png") << "png";
        std::ofstream(root / "devices" / "phone.json") << "{}";
        // outside.png sits beside the root, so the name "../outside" with type png would reach it
        // if escapes were allowed.
        std::ofstream(root.parent_path() / "outside.png") << "secret";
    }
    void TearDown() override {
        fs::remove_all(root);
        fs::remove(root.parent_path() / "outside.png");
    }
    fs::path root;
};

TEST_F(BundleTest, FindsResourcesByNameTypeAndFolder) {
    Bundle b(root);
    EXPECT_EQ(b.pathForResource("stock", "png"), root / "stock.png");
    EXPECT_EQ(b.pathForResource("phone", "json", "devices"), root / "devices" / "phone.json");
    EXPECT_EQ(b.dataForResource("stock", "png"), (Bytes{'p', 'n', 'g'}));
    EXPECT_FALSE(b.pathForResource("missing", "png"));
    EXPECT_FALSE(b.pathForResource("devices", ""));  // a folder is not a resource
}

TEST_F(BundleTest, NamesCannotLeaveTheBundle) {
    Bundle b(root);
    for (const char* name : {"../outside", "..", "a/b", "/etc/passwd", "", ".", "x\\y"})
        EXPECT_FALSE(b.pathForResource(name, "png")) << name;
    EXPECT_FALSE(b.pathForResource("stock", "../png"));
    // The explicit length keeps the embedded NUL, so a lookup that truncated at it would wrongly
    // find stock.png.
    EXPECT_FALSE(b.pathForResource(std::string_view("stock\0x", 7), "png"));
}
