#pragma once

#include "support/fake_service.h"

#include <gtest/gtest.h>

namespace halvo::test {

// A suite that shares one stand-in: started once for the suite (keys and a child process are
// dear), returned to its first state before each test.
class FakeServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { service_ = new FakeService(); }
    static void TearDownTestSuite()
    {
        delete service_;
        service_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(service_->isRunning());
        service_->reset();
    }

    static FakeService& service() { return *service_; }

    static inline FakeService* service_ = nullptr;
};

} // namespace halvo::test
