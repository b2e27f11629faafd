// The converter component through the factory: creation, properties and the life cycle.
#include <gtest/gtest.h>

#include "vxr/vxr.h"

using namespace vxr;

namespace {

class ConverterComponentTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(VXR_OK, VXRCreateContext(&m_pContext));
        ASSERT_EQ(VXR_OK, VXRCreateComponent(m_pContext, VXR_COMPONENT_VIDEO_CONVERTER, &m_pComponent));
    }
    void TearDown() override {
        m_pComponent.Reset();
        m_pContext->Terminate();
    }

    VXRInterfacePtr_T<VXRContext> m_pContext;
    VXRInterfacePtr_T<VXRComponent> m_pComponent;
};

TEST_F(ConverterComponentTest, FactoryMakesTheConverterForItsContext) {
    EXPECT_EQ(m_pContext.GetPtr(), m_pComponent->GetContext());
}

}  // namespace
