// The time keeper: one reference pair, checked and moved by every time code fed in.
#include "clock/time_keeper.h"

#include <cstdlib>

namespace {

// "None" for the smallest overshoot and lag: 364,000 days.
constexpr CRealTimeSpan kNoSpan(314496000000000000);

const char* const kDatePicture = "%d-%o-%Y %h:%M:%S.%03L.%C";
const char* const kTimePicture = "%h:%M:%S.%03L.%C";
const char* const kSpanPicture = "%n%h:%M:%S.%03L.%C";

// Holds the keeper's region for one operation, waiting without limit.
class Inside {
 public:
  // Holds the region for as long as the object lives, so each return in the methods below, early
  // ones included, gives it back through the destructor.
  explicit Inside(const CSimpleLock& lock) : m_Region(lock.Region()) { OS_REGION_ENTER(m_Region); }
  ~Inside() { OS_REGION_LEAVE(m_Region); }

 private:
  OS_LOCK m_Region;
};

// C++ division cuts towards zero, so a negative quotient with a remainder is stepped down by one:
// -1 / 4 gives 0 and becomes -1, while -8 / 4 stays -2. The operands are 128 bits wide because
// ticks times a rate can pass 64 bits.
std::int64_t _floor_div(__int128 a, __int128 b) {
  __int128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return std::int64_t(q);
}

}  // namespace

// The rate is read once and kept. A format without one leaves 0/0, and the conversions below then
// answer 0 instead of dividing by it.
CTimeKeeper::CTimeKeeper(CTimeCode::EFormat format) : m_Format(format) {
  CTimeCode::GetFrameRate(format, m_Numerator, m_Denominator);
  // Made here rather than on first use, so that two threads asking at once cannot make two.
  m_Lock.Initialize(4000);
  CLogRouter::Get().AddCaller(this, "Time Keeper", kLogError, true, nullptr);
}

CTimeKeeper::~CTimeKeeper() { CLogRouter::Get().RemoveCaller(this); }

// Multiplies before dividing, so that only the final result loses a fraction of a tick. At 25/1,
// three frames come to 120 ms.
CRealTimeSpan CTimeKeeper::_Frames(std::int64_t frames) const {
  if (!m_Numerator) return CRealTimeSpan(0);
  return CRealTimeSpan(std::int64_t(__int128(frames) * CRealTimeSpan::kSecond * m_Denominator / m_Numerator));
}

std::int64_t CTimeKeeper::_FramesIn(CRealTimeSpan span) const {
  if (!m_Denominator) return 0;
  return _floor_div(__int128(span.GetTicks()) * m_Numerator, __int128(m_Denominator) * CRealTimeSpan::kSecond);
}

// Limits given in hundredths of a frame scale with the rate: at 25 frames a second, 10 means 4 ms
// and 100 means a whole frame of 40 ms.
CRealTimeSpan CTimeKeeper::_Hundredths(std::uint32_t hundredths) const {
  if (!m_Numerator) return CRealTimeSpan(0);
  return CRealTimeSpan(
      std::int64_t(__int128(hundredths) * CRealTimeSpan::kSecond * m_Denominator / (__int128(m_Numerator) * 100)));
}

// Only asks for the resets; the next SetTimeCode carries them out. The first accepted code comes
// through here, which is how kNoSpan gets into the smallest values before a lag is compared with
// them.
void CTimeKeeper::_Anchor(const CTimeCode& timeCode, const CRealTime& at) {
  m_ReferenceTime = at;
  m_ReferenceTimeCode = timeCode;
  m_PendingResets = kResetAll;
}

// Asked before each log call, because the arguments format times and codes into strings, which is
// wasted work when nobody listens.
bool CTimeKeeper::_Wants(ELogBitmap level) const { return CLogRouter::Get().IsAnyBodyInterested(level, this); }

void CTimeKeeper::SetContinuityCheck(bool on) {
  Inside in(m_Lock);
  m_ContinuityCheck = on;
}

void CTimeKeeper::SetLagLimit(std::uint32_t limit) {
  Inside in(m_Lock);
  m_LagLimit = limit ? limit : 1;
}

// Works through the cases in order, returning once one has dealt with the code: wrong format,
// clock gone back, burst, first code or jump back, early arrival. What remains is on time or late
// and feeds the overshoot and lag counts. The order matters, since later cases compare times and
// frame numbers that the earlier ones have found comparable.
bool CTimeKeeper::SetTimeCode(const CTimeCode& timeCode, const CRealTimeSpan& delay) {
  Inside in(m_Lock);
  CLogRouter& log = CLogRouter::Get();
  if (m_PendingResets & kResetOvershoot) {
    m_OvershootCount = 0;
    m_SmallestOvershoot = kNoSpan;
  }
  if (m_PendingResets & kResetLag) {
    m_LagCount = 0;
    m_SmallestLag = kNoSpan;
  }
  m_PendingResets = 0;

  if (timeCode.GetFormat() != m_Format) {
    if (_Wants(kLogError))
      log.Log(this, kLogError, "SetTimeCode: Wrong timecode format %s, expected %s",
              CTimeCode::GetFormatText(timeCode.GetFormat()), CTimeCode::GetFormatText(m_Format));
    return false;
  }

  const CRealTime now = CRealTime::GetTheCurrentTime();
  // The moment the code was valid, from which the reference is built. The backwards and burst
  // checks use the arrival time instead.
  const CRealTime actual = now - delay;

  if (m_LastUpdateTime.IsValid()) {
    // Times taken before the clock was set back cannot be compared with new ones, so the reference
    // is replaced whatever frame the code holds.
    if (m_LastUpdateTime > now) {
      const CRealTime before = m_LastUpdateTime;
      m_LastUpdateTime = now;
      m_LastTimeCode = timeCode;
      _Anchor(timeCode, actual);
      if (_Wants(kLogError))
        log.Log(this, kLogError, "SetTimeCode: Computer clock running backwards from %s to %s",
                before.Format(kDatePicture, false).c_str(), now.Format(kDatePicture, false).c_str());
      return true;
    }
    const CRealTimeSpan since = now - m_LastUpdateTime;
    // A different code within a tenth of a frame of the last arrival says little about when it was
    // valid, so the reference stays put and the row of overshoots is broken. The same code
    // repeated goes on to the checks below.
    if (since < _Hundredths(m_RevisitWindow) && !(timeCode == m_LastTimeCode)) {
      m_LastUpdateTime = now;
      m_LastTimeCode = timeCode;
      m_PendingResets |= kResetOvershoot;
      if (_Wants(kLogWarning))
        log.Log(this, kLogWarning,
                "SetTimeCode: Revisit function in %s with timecode %s, might be caused by burst of buffered timecodes",
                since.Format(kSpanPicture).c_str(), timeCode.GetAsString().c_str());
      return true;
    }
  }
  m_LastUpdateTime = now;

  const bool lastSet = m_LastTimeCode.GetFormat() != CTimeCode::kFormatUnknown;
  // A break is only logged; the code is still used. Frame 0 is exempt, so the wrap at midnight is
  // not reported.
  if (m_ContinuityCheck && lastSet && timeCode.GetFrameNumber() != 0 &&
      !(timeCode.GetFormat() == m_LastTimeCode.GetFormat() &&
        std::int64_t(timeCode.GetFrameNumber()) == std::int64_t(m_LastTimeCode.GetFrameNumber()) + 1) &&
      _Wants(kLogError))
    log.Log(this, kLogError, "SetTimeCode: Non-continuous timecode detected %s -> %s at time %s",
            m_LastTimeCode.GetAsString().c_str(), timeCode.GetAsString().c_str(),
            actual.Format(kDatePicture, false).c_str());

  // A lower frame number than the last is a jump back, and so is the wrap at midnight: at 25
  // frames a second 2159999 is followed by 0. Counting from the old reference would put such a
  // code almost a day early.
  if (!m_ReferenceTime.IsValid() || (lastSet && m_LastTimeCode.GetFrameNumber() > timeCode.GetFrameNumber())) {
    const bool hadReference = m_ReferenceTime.IsValid();
    m_LastTimeCode = timeCode;
    _Anchor(timeCode, actual);
    if (_Wants(kLogInfo))
      log.Log(this, kLogInfo, "SetTimeCode: Setting %s reference timecode %s at time %s",
              hadReference ? "jump-back" : "initial", timeCode.GetAsString().c_str(),
              actual.Format(kDatePicture, false).c_str());
    return true;
  }

  m_LastTimeCode = timeCode;
  // With frame 1000 as reference at 10:00:00.000 and 25 frames a second, frame 1025 is expected at
  // 10:00:01.000.
  const CRealTime expected =
      m_ReferenceTime +
      _Frames(std::int64_t(timeCode.GetFrameNumber()) - std::int64_t(m_ReferenceTimeCode.GetFrameNumber()));

  // Delivery delays make codes late, so an early one shows that the reference was set too late. A
  // jump forward in the code also ends here, as its expected time lies ahead.
  if (expected > actual) {
    _Anchor(timeCode, actual);
    if (_Wants(kLogInfo))
      log.Log(this, kLogInfo, "SetTimeCode: Bumping back reference timecode %s at time %s by %s",
              m_ReferenceTimeCode.GetAsString().c_str(), m_ReferenceTime.Format(kTimePicture, false).c_str(),
              (expected - actual).Format(kSpanPicture).c_str());
    return true;
  }

  const CRealTimeSpan lag = actual - expected;
  if (lag >= _Hundredths(m_OvershootThreshold)) {
    ++m_OvershootCount;
    if (_Wants(kLogDebug))
      log.Log(this, kLogDebug, "SetTimeCode: Overshoot of %s for timecode %s at time %s, count %d",
              lag.Format(kSpanPicture).c_str(), timeCode.GetAsString().c_str(),
              actual.Format(kTimePicture, false).c_str(), int(m_OvershootCount));
    // The smallest of the row is what all its members have in common. If ten codes are 45 to 80 ms
    // late, the reference moves by 45 ms and leaves 0 to 35 ms.
    if (lag < m_SmallestOvershoot) m_SmallestOvershoot = lag;
    if (m_OvershootCount >= m_OvershootLimit) {
      m_ReferenceTime += m_SmallestOvershoot;
      m_PendingResets = kResetAll;
      if (_Wants(kLogWarning))
        log.Log(this, kLogWarning, "SetTimeCode: Bumping overshooted reference time by %s",
                m_SmallestOvershoot.Format(kSpanPicture).c_str());
      return true;
    }
  } else {
    m_PendingResets |= kResetOvershoot;  // only overshoots in a row count
  }

  // Lags below the threshold count here too, which lets the reference follow a slow drift. One
  // code exactly on time makes the smallest lag 0, and the bump then moves nothing.
  if (lag < m_SmallestLag) m_SmallestLag = lag;
  if (++m_LagCount >= m_LagLimit) {
    m_ReferenceTime += m_SmallestLag;
    m_PendingResets = kResetAll;
    if (_Wants(kLogInfo))
      log.Log(this, kLogInfo, "SetTimeCode: Bumping forward reference time by %s",
              m_SmallestLag.Format(kSpanPicture).c_str());
  }
  return true;
}

CTimeCode CTimeKeeper::GetTimeCode(const CRealTimeSpan& offset, CRealTimeSpan* intoFrame, CRealTime* frameStart) const {
  Inside in(m_Lock);
  const CRealTime t = CRealTime::GetTheCurrentTime() + offset;
  if (!m_ReferenceTime.IsValid()) {
    // No reference yet: there is no frame to count from.
    if (intoFrame) *intoFrame = CRealTimeSpan(0);
    if (frameStart) *frameStart = t;
    return CTimeCode(0, CTimeCode::kFormatUnknown);
  }
  // Rounded down, so that a moment before the reference falls in the frame it belongs to.
  const std::int64_t frames = _FramesIn(t - m_ReferenceTime);
  if (intoFrame || frameStart) {
    const CRealTime start = m_ReferenceTime + _Frames(frames);
    if (frameStart) *frameStart = start;
    if (intoFrame) *intoFrame = t - start;
  }
  // Added as unsigned so that an overflow wraps instead of being undefined. The result is not
  // folded into a day: it can run past midnight, or be negative before the reference.
  const std::int32_t frame = std::int32_t(std::uint32_t(m_ReferenceTimeCode.GetFrameNumber()) + std::uint32_t(frames));
  return CTimeCode(frame, m_ReferenceTimeCode.GetFormat());
}

CRealTimeSpan CTimeKeeper::GetComputerClockOffset() const {
  Inside in(m_Lock);
  if (!m_ReferenceTime.IsValid() || !m_Numerator) return CRealTimeSpan(0);
  long days;
  std::uint8_t h, m, s, f;
  m_ReferenceTimeCode.GetAsDHMSF(days, h, m, s, f);
  _SYSTEMTIME date;
  m_ReferenceTime.GetSystemTime(date, nullptr, false);
  // Frames become microseconds and are then split: frame 12 at 25/1 gives 480000, passed on as 480
  // ms and 0 microseconds.
  const std::uint64_t micro = std::uint64_t(f) * m_Denominator * 1000000 / m_Numerator;
  // The time of day may belong to the reference's local day or to its neighbours (a code just
  // before midnight read just after it): the nearest of the three is meant.
  CRealTimeSpan best(0);
  bool found = false;
  for (int shift = -1; shift <= 1; ++shift) {
    const CRealTime candidate(date.wYear, date.wMonth, std::uint16_t(date.wDay + shift), h, m, s,
                              std::uint16_t(micro / 1000), std::uint16_t(micro % 1000), false);
    if (!candidate.IsValid()) continue;
    const CRealTimeSpan offset = candidate - m_ReferenceTime;
    // For a code of 23:59:59 with its reference at 00:00:01, the day before gives -2 s and the
    // same day +86398 s, so -2 s is kept.
    if (!found || std::llabs(offset.GetTicks()) < std::llabs(best.GetTicks())) best = offset;
    found = true;
  }
  return best + CRealTimeSpan(std::int64_t(days) * CRealTimeSpan::kDay);
}
