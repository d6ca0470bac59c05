/*
 * Checks that ISingleton objects, created with new and never deleted, are destroyed at process
 * exit in the order they were created. It also checks that Random is one shared instance whose
 * number source can be swapped. SystemRandomSource is built around an injected read call so that
 * its failure paths can be driven.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>

#include "foundation/ISingleton.h"
#include "foundation/Random.h"
#include "foundation/SystemRandomSource.h"

namespace vorlan {
namespace {

class Announcing : public ISingleton {
public:
    explicit Announcing(const char* name) : _name(name) {}
    ~Announcing() override { std::fprintf(stderr, "destroyed %s\n", _name); }

private:
    const char* _name;
};

TEST(SingletonDeathTest, DestroyedAtExitInCreationOrder) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits through std::exit, and the expected stderr shows that every destructor ran,
    // the first created being the first destroyed.
    EXPECT_EXIT(
        {
            new Announcing("first");
            new Announcing("second");
            new Announcing("third");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "destroyed first\ndestroyed second\ndestroyed third\n");
}

class ScriptedSource : public IRandomSource {
public:
    // Returns 7, 14, 21 and so on, so generate() can be seen passing the source's numbers straight
    // through.
    uint32_t next() override { return ++_count * 7; }

private:
    uint32_t _count = 0;
};

TEST(RandomTest, OneInstanceAndAReplaceableSource) {
    Random* random = Random::getInstance();
    EXPECT_EQ(random, Random::getInstance());

    ScriptedSource scripted;
    IRandomSource* previous = Random::setSource(&scripted);
    EXPECT_EQ(7u, random->generate());
    EXPECT_EQ(14u, random->generate());
    EXPECT_EQ(&scripted, Random::setSource(previous));

    // The system source: a handful of draws are not all equal.
    std::set<uint32_t> values;
    for (int i = 0; i < 8; ++i) values.insert(random->generate());
    EXPECT_GT(values.size(), 1u);
}

TEST(RandomTest, AFailingSystemCallYieldsZero) {
    // A call that returns -1, or only 1 of the 4 needed bytes, makes next() yield 0.
    SystemRandomSource failing([](void*, size_t, unsigned int) -> ssize_t { return -1; });
    EXPECT_EQ(0u, failing.next());
    SystemRandomSource shortRead([](void* buffer, size_t, unsigned int) -> ssize_t {
        *static_cast<uint8_t*>(buffer) = 0xFF;
        return 1;
    });
    EXPECT_EQ(0u, shortRead.next());
}

}  // namespace
}  // namespace vorlan
