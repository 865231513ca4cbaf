// The time keeper ties an outside time code (a time-code reader, a network master clock) to the
// computer's clock. It keeps one reference pair - a time code and the computer time at which it
// was valid - and answers from it which time code is current at any moment. Each time code fed in
// is checked against the reference: a wrong format is refused; a clock running backwards, bursts
// of buffered codes, breaks in continuity and jumps back are logged and absorbed; the reference
// follows the earliest arrivals (back at once for an early one, forward by the smallest lag after
// ten late ones in a row, and by the smallest lag after every 500).
//
// Every operation runs inside the keeper's region, so GetTimeCode may be called from any thread
// (the framework's clock source does) while SetTimeCode runs in the driver's idle work. The keeper
// logs through the log router as "Time Keeper" while it holds its region.
#pragma once

#include <cstdint>

#include "clock/log_router.h"
#include "clock/real_time.h"
#include "clock/time_code.h"

class CTimeKeeper {
 public:
  // The keeper accepts time codes of this format only. Made for the framework's clock, it takes the
  // format of the framework's current rate, CTimeCode::FromFrameworkFormat(SMPTE_GET_FORMAT()), so
  // that every rate counts its own frames.
  explicit CTimeKeeper(CTimeCode::EFormat format);
  virtual ~CTimeKeeper();
  CTimeKeeper(const CTimeKeeper&) = delete;
  CTimeKeeper& operator=(const CTimeKeeper&) = delete;

  // One observation: the time code was valid `delay` before now. False only for a wrong format.
  bool SetTimeCode(const CTimeCode& timeCode, const CRealTimeSpan& delay);
  // The time code current at now + offset; optionally how far that moment lies into its frame and
  // the computer time at which the frame began. Format unknown while there is no reference.
  CTimeCode GetTimeCode(const CRealTimeSpan& offset, CRealTimeSpan* intoFrame, CRealTime* frameStart) const;
  // How far the time of day carried by the reference time code lies ahead of the computer clock
  // at the reference (the nearest day is taken, so midnight does not make it jump); 0 while there
  // is no reference.
  CRealTimeSpan GetComputerClockOffset() const;

  // Settings the clock driver passes on from its own.
  void SetContinuityCheck(bool on);
  void SetLagLimit(std::uint32_t limit);  // arrivals between forward bumps; 0 is taken as 1

  CTimeCode::EFormat GetFormat() const { return m_Format; }

 private:
  // The pending-reset bits.
  enum : std::uint16_t { kResetOvershoot = 1, kResetLag = 2, kResetAll = 255 };

  CRealTimeSpan _Frames(std::int64_t frames) const;      // frames as ticks
  std::int64_t _FramesIn(CRealTimeSpan span) const;      // ticks as whole frames, rounded down
  CRealTimeSpan _Hundredths(std::uint32_t hundredths) const;  // hundredths of a frame period
  void _Anchor(const CTimeCode& timeCode, const CRealTime& at);
  bool _Wants(ELogBitmap level) const;

  CTimeCode::EFormat m_Format;
  CRealTime m_ReferenceTime;
  CTimeCode m_ReferenceTimeCode;
  CRealTime m_LastUpdateTime;
  CTimeCode m_LastTimeCode;
  std::uint32_t m_OvershootCount = 0;
  CRealTimeSpan m_SmallestOvershoot;
  std::uint32_t m_LagCount = 0;
  CRealTimeSpan m_SmallestLag;
  std::uint16_t m_PendingResets = 0;
  std::uint32_t m_RevisitWindow = 10;
  std::uint32_t m_OvershootThreshold = 100;
  std::uint32_t m_OvershootLimit = 10;
  std::uint32_t m_LagLimit = 500;
  bool m_ContinuityCheck = true;
  mutable CSimpleLock m_Lock{true, 4000};
  std::uint32_t m_Numerator = 0;  // the format's rate
  std::uint32_t m_Denominator = 0;
};
