// Trigger rules on real drivers: event rules from a port or a router, their time slots and their
// condition, tally and shading rules, rules whose devices are missing or of the wrong kind, rules
// that set each other off, and the rules file read at start.
#include <gtest/gtest.h>

#include "ctl_fixture.h"
#include "framework/ft_prefs.h"
#include "framework/qv_app.h"

namespace {

// A port rule: pin 1 of port 601 going up sets the target.
DEVTRIGGER PortRule(u32 target, u16 p1, u16 p2, u16 p3 = 0) {
  DEVTRIGGER r = Rule(kDEVTRIGGER_EVENT);
  r.sourceDevice = 601;
  r.sourcePin = 1;
  r.sourceState = 1;
  r.targetDevice = target;
  r.param1 = p1;
  r.param2 = p2;
  r.param3 = p3;
  return r;
}

TEST_F(CtlTest, AnEventRuleActsOnlyInsideItsTimeSlots) {
  DEVMAN_DEVICE* port = Port(601);
  DEVMAN_DEVICE* mtx = Router(1001);
  DEVTRIGGER r = PortRule(1001, 3, 12, 1);
  r.slots = ThisHour();
  rules.push_back(r);
  Load();
  Keys(kOSKEY_SHIFT);
  EXPECT_EQ(Cross(mtx, 3, 1), 12u) << "inside the slot";
  Keys(0);

  ASSERT_EQ(Run(mtx, kDEVMAN_CMD_SET_CROSS, 3, 1, 1)->result, kDEVMAN_RESULT_DONE);
  OS_CLOCK_ADVANCE_US(2ull * 3600 * 1000000);  // two hours on: out of the only slot
  Keys(kOSKEY_SHIFT);
  EXPECT_EQ(Cross(mtx, 3, 1), 1u);
  EXPECT_TRUE(Pin(port, 1));
}

TEST_F(CtlTest, APortRuleDrivesItsTargetAndReactsToTheStateItNames) {
  Port(601);
  DEVMAN_DEVICE* out = Port(602);
  DEVMAN_DEVICE* rud = Rudodud(401);
  rules.push_back(PortRule(602, 12, 1));     // up: output 12 on
  DEVTRIGGER down = PortRule(602, 12, 0);    // down: output 12 off
  down.sourceState = 0;
  rules.push_back(down);
  rules.push_back(PortRule(401, 2, 5, 1));   // up: Rudodud output 2, layer 1, from source 5
  Load();
  Keys(kOSKEY_SHIFT);
  EXPECT_TRUE(Pin(out, 12));
  EXPECT_EQ(Cross(rud, 2, 1), 5u);
  Keys(0);
  EXPECT_FALSE(Pin(out, 12));
}

TEST_F(CtlTest, ACompleteConditionGatesTypeSixAndTenTargetsButNeverTypeFour) {
  Port(601);
  DEVMAN_DEVICE* out = Port(602);
  DEVMAN_DEVICE* cond = Router(1000, "Condition");
  DEVMAN_DEVICE* mtx = Router(1001);
  DEVMAN_DEVICE* rud = Rudodud(401);
  for (DEVTRIGGER r : {PortRule(602, 12, 1), PortRule(1001, 6, 9, 1), PortRule(401, 6, 9, 1)}) {
    r.conditionDevice = 1000;
    r.conditionDest = 2;
    r.conditionSource = 4;
    rules.push_back(r);
  }
  Load();
  Keys(kOSKEY_SHIFT);  // destination 2 of the condition router carries nothing yet
  EXPECT_FALSE(Pin(out, 12));
  EXPECT_EQ(Cross(mtx, 6, 1), 0u);
  EXPECT_EQ(Cross(rud, 6, 1), 9u);
  Keys(0);

  ASSERT_EQ(Run(cond, kDEVMAN_CMD_SET_CROSS, 2, 4, 1)->result, kDEVMAN_RESULT_DONE);
  Keys(kOSKEY_SHIFT);
  EXPECT_TRUE(Pin(out, 12));
  EXPECT_EQ(Cross(mtx, 6, 1), 9u);
}

TEST_F(CtlTest, AnIncompleteOrForeignConditionHolds) {
  Port(601);
  DEVMAN_DEVICE* out = Port(602);
  Rudodud(400, "Not a condition");
  DEVTRIGGER noSource = PortRule(602, 12, 1);
  noSource.conditionDevice = 1000;  // no such device, and no source: incomplete
  noSource.conditionDest = 2;
  DEVTRIGGER typeFour = PortRule(602, 13, 1);
  typeFour.conditionDevice = 400;
  typeFour.conditionDest = 2;
  typeFour.conditionSource = 4;
  rules = {noSource, typeFour};
  Load();
  Keys(kOSKEY_SHIFT);
  EXPECT_TRUE(Pin(out, 12));
  EXPECT_TRUE(Pin(out, 13));
}

TEST_F(CtlTest, ARouterRuleWithoutSourcesMakesTheTargetFollowTheWatchedDestination) {
  DEVMAN_DEVICE* mtx = Router(1001);
  DEVMAN_DEVICE* rud = Rudodud(401);
  DEVMAN_DEVICE* port = Port(602);
  DEVTRIGGER follow = Rule(kDEVTRIGGER_EVENT);  // type-10 destination 3, level 1, any source
  follow.sourceDevice = 1001;
  follow.sourcePin = 3;
  follow.sourceLevel = 1;
  follow.targetDevice = 401;
  follow.param1 = 7;
  follow.param3 = 1;
  DEVTRIGGER fixed = follow;  // only source 5 on it: Rudodud output 8 from source 2
  fixed.sourceState = 5;
  fixed.param1 = 8;
  fixed.param2 = 2;
  DEVTRIGGER gpo = follow;  // and a GPO on any source
  gpo.targetDevice = 602;
  gpo.param1 = 20;
  gpo.param2 = 1;
  rules = {follow, fixed, gpo};
  Load();

  ASSERT_EQ(Run(mtx, kDEVMAN_CMD_SET_CROSS, 3, 11, 1)->result, kDEVMAN_RESULT_DONE);
  EXPECT_EQ(Cross(rud, 7, 1), 11u);
  EXPECT_EQ(Cross(rud, 8, 1), 0u);
  EXPECT_TRUE(Pin(port, 20));
  ASSERT_EQ(Run(mtx, kDEVMAN_CMD_SET_CROSS, 3, 5, 1)->result, kDEVMAN_RESULT_DONE);
  EXPECT_EQ(Cross(rud, 7, 1), 5u);
  EXPECT_EQ(Cross(rud, 8, 1), 2u);
  // Another destination or level of the watched router sets nothing off.
  ASSERT_EQ(Run(mtx, kDEVMAN_CMD_SET_CROSS, 3, 9, 2)->result, kDEVMAN_RESULT_DONE);
  ASSERT_EQ(Run(mtx, kDEVMAN_CMD_SET_CROSS, 4, 9, 1)->result, kDEVMAN_RESULT_DONE);
  EXPECT_EQ(Cross(rud, 7, 1), 5u);
}

// Only a switch sets off a router rule: the older matrix's on-line and time-out reports come as
// destination 0, source 0 (its first output) and the current router's other messages as whatever
// they carry, and neither fires the rule that watches that output.
TEST_F(CtlTest, OnlyASwitchSetsOffARouterRule) {
  DEVMAN_DEVICE* rud = Rudodud(401);
  DEVMAN_DEVICE* mtx = Router(1001);
  DEVMAN_DEVICE* port = Port(602);
  DEVTRIGGER first = Rule(kDEVTRIGGER_EVENT);  // the older matrix's first output, level 0
  first.sourceDevice = 401;
  first.sourcePin = 0;
  first.sourceLevel = 0;
  first.targetDevice = 602;
  first.param1 = 20;
  first.param2 = 1;
  DEVTRIGGER current = first;  // the current router's destination 1, level 1
  current.sourceDevice = 1001;
  current.sourcePin = 1;
  current.sourceLevel = 1;
  current.param1 = 21;
  rules = {first, current};
  Load();
  struct Case {
    DEVMAN_DEVICE* router;
    u32 event;
    u16 destination, level;
    i16 pin;
    bool fires;
  } cases[] = {
      {rud, kMTRX_EVENT_ONLINE, 0, 0, 20, false},   {rud, kMTRX_EVENT_TIMEOUT, 0, 0, 20, false},
      {mtx, kMTRX_EVENT_CROSS, 1, 1, 21, false},    {rud, kMTX_MSG_CROSS_CHANGED, 0, 0, 20, false},
      {rud, kMTRX_EVENT_CROSS, 0, 0, 20, true},     {mtx, kMTX_MSG_CROSS_CHANGED, 1, 1, 21, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "event " << c.event << " on " << c.router->info.id);
    _DEVMAN_EXT_RUDODUD_EVENT(c.event, 0, i16(c.destination), 0, i16(c.level), 0, c.router);
    ServeN(3);
    EXPECT_EQ(Pin(port, c.pin), c.fires);
  }
}

TEST_F(CtlTest, ARuleWithAMissingTargetIsSkippedAndTheNextUsesItsOwnDevices) {
  DEVMAN_DEVICE* mtx = Router(1001);
  DEVMAN_DEVICE* other = Router(1002, "Other");
  rules = {PortRule(9999, 3, 12, 1), PortRule(1002, 4, 6, 1), PortRule(1001, 5, 7, 1)};
  Port(601);
  Load();
  Keys(kOSKEY_SHIFT);
  EXPECT_EQ(Cross(other, 4, 1), 6u);
  EXPECT_EQ(Cross(other, 5, 1), 0u);
  EXPECT_EQ(Cross(mtx, 4, 1), 0u);
  EXPECT_EQ(Cross(mtx, 5, 1), 7u);
  EXPECT_EQ(Cross(mtx, 3, 1), 0u);
}

// ---- tally ----

class TallyTest : public CtlTest {
 protected:
  DEVMAN_DEVICE* mtx = nullptr;
  DEVMAN_DEVICE* inputs = nullptr;
  DEVMAN_DEVICE* outputs = nullptr;
  void SetUp() override {
    CtlTest::SetUp();
    mtx = Router(1001);
    inputs = Port(601);
    outputs = Port(602);
  }
  // Destination 1 watched on level 1 against destinations 10..13; tally inputs 1..4 of port 601
  // drive output 20 of port 602.
  static DEVTRIGGER Tally(u16 first = 10, u16 last = 13) {
    DEVTRIGGER r = Rule(kDEVTRIGGER_TALLY);
    r.sourceDevice = 1001;
    r.targetDevice = 601;
    r.outputDevice = 602;
    r.destination = 1;
    r.rangeFirst = first;
    r.rangeLast = last;
    r.level = 1;
    r.tallyPin = 20;
    r.inputPin = 1;
    r.inputLast = 4;
    return r;
  }
};

TEST_F(TallyTest, TheOutputFollowsTheTallyInputOfTheFirstDestinationCarryingTheWatchedSource) {
  rules = {Tally()};
  Load();
  ASSERT_EQ(Run(mtx, kDEVMAN_CMD_SET_CROSS, 12, 7, 1)->result, kDEVMAN_RESULT_DONE);  // offset 2: input 3
  ASSERT_EQ(Run(mtx, kDEVMAN_CMD_SET_CROSS, 1, 7, 1)->result, kDEVMAN_RESULT_DONE);
  EXPECT_FALSE(Pin(outputs, 20)) << "input 3 is down";
  Keys(kOSKEY_CONTROL);  // input 3 up
  EXPECT_TRUE(Pin(outputs, 20));
  Keys(kOSKEY_SHIFT);  // input 1 up, input 3 down
  EXPECT_FALSE(Pin(outputs, 20));
  // The watched source moves to one that no destination of the range carries.
  Keys(kOSKEY_CONTROL);
  ASSERT_EQ(Run(mtx, kDEVMAN_CMD_SET_CROSS, 1, 8, 1)->result, kDEVMAN_RESULT_DONE);
  EXPECT_FALSE(Pin(outputs, 20));
}

TEST_F(TallyTest, ARangeWhoseLastLiesBeforeItsFirstKeepsTheOutputDown) {
  rules = {Tally(13, 10)};
  Load();
  Keys(kOSKEY_SHIFT | kOSKEY_OPTION | kOSKEY_CONTROL | kOSKEY_CAPSLOCK);  // every tally input up
  ASSERT_EQ(Run(mtx, kDEVMAN_CMD_SET_CROSS, 1, 7, 1)->result, kDEVMAN_RESULT_DONE);
  ASSERT_EQ(Run(mtx, kDEVMAN_CMD_SET_CROSS, 13, 7, 1)->result, kDEVMAN_RESULT_DONE);
  EXPECT_FALSE(Pin(outputs, 20));
}

TEST_F(TallyTest, WithoutARangeTheFirstTallyInputDrivesTheOutput) {
  rules = {Tally(0, 0)};
  Load();
  Keys(kOSKEY_SHIFT);
  EXPECT_TRUE(Pin(outputs, 20));
  Keys(0);
  EXPECT_FALSE(Pin(outputs, 20));
}

TEST_F(TallyTest, ATallyRuleOnARudodudRouterOrAMissingPortIsSkipped) {
  Rudodud(401);
  DEVTRIGGER onRudodud = Tally(0, 0);
  onRudodud.sourceDevice = 401;
  onRudodud.targetDevice = 601;
  DEVTRIGGER noOutput = Tally(0, 0);
  noOutput.outputDevice = 9999;
  noOutput.tallyPin = 21;
  rules = {onRudodud, noOutput};
  Load();
  Keys(kOSKEY_SHIFT);
  EXPECT_FALSE(Pin(outputs, 20));
  EXPECT_FALSE(Pin(outputs, 21));
}

// ---- shading ----

DEVTRIGGER Shading(u32 router) {
  DEVTRIGGER r = Rule(kDEVTRIGGER_SHADING);
  r.sourceDevice = router;
  r.targetDevice = 601;
  r.inputPin = 2;
  r.destination = 5;
  r.source = 30;
  r.level = 1;
  return r;
}

TEST_F(CtlTest, AShadingInputSwitchesOnceWhileUpAndRestoresTheSourceFromBeforeWhenDown) {
  DEVMAN_DEVICE* mtx = Router(1001);
  Port(601);
  rules = {Shading(1001)};
  Load();
  ASSERT_EQ(Run(mtx, kDEVMAN_CMD_SET_CROSS, 5, 8, 1)->result, kDEVMAN_RESULT_DONE);
  Keys(kOSKEY_OPTION);  // pin 2 up
  EXPECT_EQ(Cross(mtx, 5, 1), 30u);
  EXPECT_EQ(Loaded(0)->remembered, 8u);
  // Up again (after another pin moved) while the first switch holds: nothing is remembered anew.
  ASSERT_EQ(Run(mtx, kDEVMAN_CMD_SET_CROSS, 5, 31, 1)->result, kDEVMAN_RESULT_DONE);
  _DEVMAN_EXT_IOP_EVENT(0, 2, 1, DEVMAN_FIND_BY_ID(601));
  EXPECT_EQ(Cross(mtx, 5, 1), 31u);
  EXPECT_EQ(Loaded(0)->remembered, 8u);
  Keys(0);
  EXPECT_EQ(Cross(mtx, 5, 1), 8u);
  EXPECT_EQ(Loaded(0)->remembered, 0u);
}

TEST_F(CtlTest, AShadingRuleOnARudodudRouterIsSkipped) {
  DEVMAN_DEVICE* rud = Rudodud(401);
  Port(601);
  rules = {Shading(401)};
  Load();
  Keys(kOSKEY_OPTION);
  EXPECT_EQ(Cross(rud, 5, 1), 0u);
  EXPECT_EQ(Loaded(0)->remembered, 0u);
}

// ---- chains ----

// A port input switches router 1 (a shading rule, outside any command); each router's rule makes
// the next follow. Each switch sets the next off from inside the last one, so the chain is
// followed a bounded number of events deep instead of until the stack runs out.
TEST_F(CtlTest, AChainOfRulesIsFollowedABoundedNumberOfEventsDeep) {
  Port(601);
  std::vector<DEVMAN_DEVICE*> chain;
  for (u32 k = 1; k <= 12; ++k) {
    chain.push_back(Router(1000 + k, ("R" + std::to_string(k)).c_str()));
    DEVTRIGGER follow = Rule(kDEVTRIGGER_EVENT);
    follow.sourceDevice = 1000 + k;
    follow.sourcePin = 5;
    follow.sourceLevel = 1;
    follow.targetDevice = 1000 + k + 1;
    follow.param1 = 5;
    follow.param3 = 1;
    rules.push_back(follow);
  }
  rules.push_back(Shading(1001));
  Load();
  Keys(kOSKEY_OPTION);
  // The port's event is the first level, router k's event the (k + 1)th.
  for (u32 k = 1; k <= 12; ++k)
    EXPECT_EQ(Cross(chain[k - 1], 5, 1), k <= u32(kDEVMAN_EXT_MAX_DEPTH) ? 30u : 0u) << "router " << k;
  for (DEVMAN_DEVICE* r : chain) EXPECT_EQ(r->queueCount, 0u);
}

// ---- the rules file ----

TEST_F(CtlTest, TheRulesFileIsReadAtStartWithEveryRememberedSourceCleared) {
  DEVTRIGGER shading = Shading(1001);
  shading.remembered = 17;
  DEVTRIGGER event = PortRule(1001, 3, 12, 1);
  event.remembered = 17;  // not a shading rule's field: kept as stored
  std::vector<u8> file(2 * sizeof(DEVTRIGGER) + 100, 0xEE);  // a tail shorter than a rule is ignored
  std::memcpy(file.data(), &shading, sizeof shading);
  std::memcpy(file.data() + sizeof shading, &event, sizeof event);
  ASSERT_TRUE(FT_PREFS_WRITE(file.data(), file.size(), reinterpret_cast<const u8*>("\x12" "Device Triggers v3"),
                             ap.settingsFolder, 2, nullptr));
  DEVMAN_KILL();
  StartManager();
  ASSERT_EQ(gDEVMAN.triggerCount, 2u);
  EXPECT_EQ(Loaded(0)->remembered, 0u);
  EXPECT_EQ(Loaded(1)->remembered, 17u);
  EXPECT_EQ(Loaded(1)->targetDevice, 1001u);

  DEVMAN_DEVICE* mtx = Router(1001);
  Port(601);
  Keys(kOSKEY_SHIFT);
  EXPECT_EQ(Cross(mtx, 3, 1), 12u);
}

}  // namespace
