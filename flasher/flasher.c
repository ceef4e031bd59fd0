/* The RAM flasher of the F1 high-density controller.
 *
 * The loader writes this program into RAM with WRITE MEMORY and starts it with GO. It sets the
 * clock to 64 MHz from the internal oscillator, takes USART1 at the rate the loader patched into
 * its header and answers framed commands: erase, program (one page is programmed while the next
 * frame arrives), CRC of a flash range computed by the CRC unit, read, a change of line rate and
 * a reset back into the ROM bootloader. Everything is polled; no interrupt is enabled.
 *
 * A frame, both ways: sync, command, sequence, status (0 in a request), the payload's length and
 * its complement (16 bits each, little-endian), the payload padded with zeros to whole words and
 * the CRC-32 of everything before it as the CRC unit computes it over little-endian words.
 *
 * The controller's registers are in flasher_registers.h, the frame's codes and limits in
 * flasher_protocol.h. */
#include <stdint.h>

#include "flasher_protocol.h"
#include "flasher_registers.h"

#define CLOCK_HZ 64000000u

void FlasherEntry(void);
extern uint32_t __bss_start[], __bss_end[];

/* GO reads the stack pointer and the entry from the first two words; the loader patches the
 * line rate it talks at into `rate` before it writes the image. */
struct Header {
  uint32_t stack;
  void (*entry)(void);
  uint32_t magic;
  uint32_t rate;
};
__attribute__((section(".header"), used)) struct Header header = {0x20010000u, FlasherEntry,
                                                                  0x4C464E56u, 115200u};

static uint8_t rx[2][FRAME_MAX] __attribute__((aligned(4)));
static uint8_t tx[FRAME_MAX] __attribute__((aligned(4)));

static uint32_t now;       /* milliseconds since start, from SysTick */
static uint32_t lastValid; /* when the last valid frame was taken */
static uint32_t lastByte;  /* when the last byte arrived */
static uint32_t rate, oldRate;
static uint32_t revertAt;
static int revertPending;
static uint32_t flashEnd;

static int rxBuf;
static uint32_t rxPos, rxNeed;
static int rxBad; /* a framing fault: drain the line, then answer kBadFrame */

static struct {
  int active, started;
  const uint8_t *src;
  uint32_t addr, left;
} prog;
static uint32_t errKind, errAddr; /* the first programming fault, until the next erase */

static int lastSeq, lastCmd; /* lastSeq -1: none yet (set at the start) */
static uint32_t lastStatus, lastArg, lastArgLen;

static void Tick(void) {
  if (SYST_CSR & 0x10000u) ++now;
}

static uint32_t Le32(const uint8_t *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static void Put32(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

static uint32_t CrcWords(const volatile uint32_t *p, uint32_t words) {
  CRC_CR = 1u;
  while (words--) CRC_DR = *p++;
  return CRC_DR;
}

static void SetRate(uint32_t r) {
  USART_BRR = (CLOCK_HZ + r / 2u) / r;
}

static void ClockAndPins(void) {
  FLASH_ACR = 0x10u | 2u; /* prefetch on, two wait states above 48 MHz */
  /* PLL from HSI/2 times 16; APB1 at half (36 MHz at most), AHB and APB2 undivided. */
  RCC_CFGR = (RCC_CFGR & ~0x003F3FF0u) | (14u << 18) | (4u << 8);
  RCC_CR |= 1u << 24;
  while (!(RCC_CR & (1u << 25))) {
  }
  RCC_CFGR = (RCC_CFGR & ~3u) | 2u;
  while (((RCC_CFGR >> 2) & 3u) != 2u) {
  }
  RCC_AHBENR |= 1u << 6;                  /* CRC */
  RCC_APB2ENR |= (1u << 2) | (1u << 14); /* GPIOA, USART1 */
  /* PA9: alternate push-pull output, 50 MHz; PA10: floating input. */
  GPIOA_CRH = (GPIOA_CRH & ~0xFF0u) | 0x0B0u | 0x400u;
  SYST_RVR = CLOCK_HZ / 1000u - 1u;
  SYST_CVR = 0;
  SYST_CSR = 5u; /* processor clock, counting, no interrupt */
}

/* The first programming fault is kept; every later operation is refused until an erase. */
static void Fault(uint32_t sr, uint32_t addr) {
  if (errKind) return;
  errKind = (sr & SR_WRPRTERR) ? kWriteProtected : kProgramError;
  errAddr = addr;
}

static uint32_t FlashDone(void) {
  while (FLASH_SR & SR_BSY) Tick();
  const uint32_t sr = FLASH_SR;
  FLASH_SR = SR_PGERR | SR_WRPRTERR | SR_EOP;
  return sr & (SR_PGERR | SR_WRPRTERR);
}

/* One step of the page being programmed: checks the half-word written last, writes the next. */
static void ProgStep(void) {
  if (!prog.active || (FLASH_SR & SR_BSY)) return;
  if (prog.started) {
    const uint32_t at = prog.addr - 2u;
    const uint32_t sr = FLASH_SR;
    FLASH_SR = SR_PGERR | SR_WRPRTERR | SR_EOP;
    const uint16_t want = (uint16_t)(prog.src[-2] | prog.src[-1] << 8);
    if ((sr & (SR_PGERR | SR_WRPRTERR)) || REG16(at) != want) {
      Fault(sr, at);
      prog.left = 0;
    }
  }
  for (;;) {
    if (prog.left == 0) {
      FLASH_CR &= ~CR_PG;
      prog.active = 0;
      return;
    }
    const uint16_t v = (uint16_t)(prog.src[0] | prog.src[1] << 8);
    const uint32_t at = prog.addr;
    prog.src += 2;
    prog.addr += 2u;
    prog.left -= 2u;
    /* An erased cell that is to stay erased needs no programming. */
    if (v == 0xFFFFu && REG16(at) == 0xFFFFu) {
      prog.started = 0;
      continue;
    }
    prog.started = 1;
    REG16(at) = v;
    return;
  }
}

static void ProgFinish(void) {
  while (prog.active) {
    Tick();
    ProgStep();
  }
}

static void SendByte(uint8_t b) {
  while (!(USART_SR & US_TXE)) {
    Tick();
    ProgStep();
  }
  USART_DR = b;
}

static void WaitSent(void) {
  while (!(USART_SR & US_TC)) Tick();
}

static void Answer(uint32_t cmd, uint32_t seq, uint32_t status, uint32_t len) {
  tx[0] = kAnswerSync;
  tx[1] = (uint8_t)cmd;
  tx[2] = (uint8_t)seq;
  tx[3] = (uint8_t)status;
  tx[4] = (uint8_t)len;
  tx[5] = (uint8_t)(len >> 8);
  tx[6] = (uint8_t)~len;
  tx[7] = (uint8_t)(~len >> 8);
  const uint32_t padded = (len + 3u) & ~3u;
  for (uint32_t i = len; i < padded; ++i) tx[8 + i] = 0;
  Put32(tx + 8 + padded, CrcWords((const uint32_t *)tx, 2u + padded / 4u));
  for (uint32_t i = 0; i < 12u + padded; ++i) SendByte(tx[i]);
}

/* A status with one address (a fault) or none. */
static void AnswerStatus(uint32_t cmd, uint32_t seq, uint32_t status, uint32_t arg,
                         uint32_t argLen) {
  Put32(tx + 8, arg);
  Answer(cmd, seq, status, argLen);
  lastStatus = status;
  lastArg = arg;
  lastArgLen = argLen;
}

static int InFlash(uint32_t addr, uint32_t len) {
  return addr >= FLASH_BASE && addr <= flashEnd && len <= flashEnd - addr;
}

static void Reset(void) {
  WaitSent();
  SCB_AIRCR = 0x05FA0004u;
  for (;;) {
  }
}

static void Erase(uint32_t seq, const uint8_t *p, uint32_t len) {
  if (len != 8u) {
    AnswerStatus(kErase, seq, kBadArgument, 0, 0);
    return;
  }
  const uint32_t first = Le32(p), count = Le32(p + 4);
  errKind = 0;
  if (first == MASS_ERASE) {
    FLASH_CR |= CR_MER;
    FLASH_CR |= CR_STRT;
    const uint32_t sr = FlashDone();
    FLASH_CR &= ~CR_MER;
    if (sr) Fault(sr, FLASH_BASE);
  } else {
    const uint32_t pages = (flashEnd - FLASH_BASE) / PAGE_SIZE;
    if (count == 0 || first >= pages || count > pages - first) {
      AnswerStatus(kErase, seq, kBadAddress, 0, 0);
      return;
    }
    for (uint32_t page = first; page < first + count && !errKind; ++page) {
      const uint32_t at = FLASH_BASE + page * PAGE_SIZE;
      FLASH_CR |= CR_PER;
      FLASH_AR = at;
      FLASH_CR |= CR_STRT;
      const uint32_t sr = FlashDone();
      FLASH_CR &= ~CR_PER;
      if (sr) Fault(sr, at);
    }
  }
  AnswerStatus(kErase, seq, errKind ? errKind : kOk, errAddr, errKind ? 4u : 0u);
}

static void Write(uint32_t seq, const uint8_t *p, uint32_t len) {
  ProgFinish();
  if (errKind) {
    AnswerStatus(kWrite, seq, errKind, errAddr, 4u);
    return;
  }
  const uint32_t addr = len >= 4u ? Le32(p) : 0, n = len - 4u;
  if (len < 6u || (len & 1u) || (addr & 1u)) {
    AnswerStatus(kWrite, seq, kBadArgument, 0, 0);
    return;
  }
  if (!InFlash(addr, n) || n > PAGE_SIZE || addr / PAGE_SIZE != (addr + n - 1u) / PAGE_SIZE) {
    AnswerStatus(kWrite, seq, kBadAddress, 0, 0);
    return;
  }
  prog.src = p + 4;
  prog.addr = addr;
  prog.left = n;
  prog.started = 0;
  prog.active = 1;
  FLASH_CR |= CR_PG;
  ProgStep();
  rxBuf ^= 1; /* this buffer is programmed while the next frame arrives in the other */
  AnswerStatus(kWrite, seq, kOk, 0, 0);
}

static void Hello(uint32_t seq) {
  Put32(tx + 8, VERSION);
  Put32(tx + 12, PAGE_SIZE);
  Put32(tx + 16, FLASH_SIZE_KB);
  for (uint32_t i = 0; i < 12u; ++i) tx[20 + i] = *(volatile uint8_t *)(UNIQUE_ID + i);
  Put32(tx + 32, rate);
  Answer(kHello, seq, kOk, 28);
}

static void ChecksumOrRead(uint32_t cmd, uint32_t seq, const uint8_t *p, uint32_t len) {
  const uint32_t addr = len == 8u ? Le32(p) : 0, n = len == 8u ? Le32(p + 4) : 0;
  if (len != 8u || (cmd == kChecksum && ((addr | n) & 3u)) || (cmd == kRead && n > PAGE_SIZE)) {
    AnswerStatus(cmd, seq, kBadArgument, 0, 0);
  } else if (!InFlash(addr, n)) {
    AnswerStatus(cmd, seq, kBadAddress, 0, 0);
  } else if (cmd == kChecksum) {
    Put32(tx + 8, CrcWords((const volatile uint32_t *)addr, n / 4u));
    Answer(cmd, seq, kOk, 4);
  } else {
    for (uint32_t i = 0; i < n; ++i) tx[8 + i] = *(volatile uint8_t *)(addr + i);
    Answer(cmd, seq, kOk, n);
  }
}

static void SetRateCommand(uint32_t seq, const uint8_t *p, uint32_t len) {
  const uint32_t r = len == 4u ? Le32(p) : 0;
  /* The divider must be at least 1.0 (16 in BRR) and fit its 16 bits. */
  if (r == 0 || r > CLOCK_HZ / 16u || CLOCK_HZ / r > 0xFFFFu) {
    AnswerStatus(kSetRate, seq, kBadArgument, 0, 0);
    return;
  }
  AnswerStatus(kSetRate, seq, kOk, 0, 0);
  WaitSent();
  oldRate = rate;
  rate = r;
  SetRate(rate);
  revertPending = 1;
  revertAt = now + RATE_REVERT_MS;
}

static void Execute(const uint8_t *f) {
  const uint32_t cmd = f[1], seq = f[2], len = (uint32_t)f[4] | (uint32_t)f[5] << 8;
  const uint8_t *p = f + 8;
  /* A request repeated because its answer was lost is answered again, not done twice. */
  if ((int)seq == lastSeq && (int)cmd == lastCmd && (cmd == kWrite || cmd == kErase)) {
    Put32(tx + 8, lastArg);
    Answer(cmd, seq, lastStatus, lastArgLen);
    return;
  }
  lastSeq = (int)seq;
  lastCmd = (int)cmd;
  if (cmd != kWrite) ProgFinish();
  if (cmd == kWrite) {
    Write(seq, p, len);
  } else if (cmd == kErase) {
    Erase(seq, p, len);
  } else if (cmd == kHello) {
    Hello(seq);
  } else if (cmd == kSetRate) {
    SetRateCommand(seq, p, len);
  } else if (cmd == kChecksum || cmd == kRead) {
    ChecksumOrRead(cmd, seq, p, len);
  } else if (cmd == kSync) {
    AnswerStatus(kSync, seq, errKind ? errKind : kOk, errAddr, errKind ? 4u : 0u);
  } else if (cmd == kLeave) {
    AnswerStatus(kLeave, seq, kOk, 0, 0);
    Reset();
  } else {
    AnswerStatus(cmd, seq, kBadCommand, 0, 0);
  }
  lastValid = now;
}

/* A complete frame: checked, then executed; a bad one is answered once the line is quiet. */
static void FrameComplete(void) {
  const uint8_t *f = rx[rxBuf];
  const uint32_t words = (rxNeed - 4u) / 4u;
  if (CrcWords((const uint32_t *)f, words) != Le32(f + rxNeed - 4u)) {
    rxBad = 1;
    return;
  }
  lastValid = now;
  revertPending = 0;
  rxPos = 0;
  Execute(f);
}

static void ReceiveByte(uint32_t sr, uint8_t b) {
  lastByte = now;
  if (rxBad) return;
  if (sr & (US_ORE | US_NE | US_FE | US_PE)) {
    rxBad = rxPos != 0 || b == kRequestSync;
    rxPos = 0;
    return;
  }
  uint8_t *f = rx[rxBuf];
  if (rxPos == 0 && b != kRequestSync) return; /* noise between frames */
  f[rxPos++] = b;
  if (rxPos == 8u) {
    const uint32_t len = (uint32_t)f[4] | (uint32_t)f[5] << 8;
    const uint32_t check = (uint32_t)f[6] | (uint32_t)f[7] << 8;
    if ((len ^ check) != 0xFFFFu || len > MAX_PAYLOAD || f[3] != 0) {
      rxBad = 1;
      return;
    }
    rxNeed = 8u + ((len + 3u) & ~3u) + 4u;
  }
  if (rxPos >= 8u && rxPos == rxNeed) FrameComplete();
}

static void Poll(void) {
  const uint32_t sr = USART_SR;
  if (sr & (US_RXNE | US_ORE)) ReceiveByte(sr, (uint8_t)USART_DR);
  if (rxBad && now - lastByte >= QUIET_MS) {
    rxBad = 0;
    rxPos = 0;
    Answer(0, 0, kBadFrame, 0);
  } else if (rxPos && now - lastByte >= FRAME_GAP_MS) {
    rxPos = 0; /* a frame that stopped short: a byte was lost */
    Answer(0, 0, kBadFrame, 0);
  }
  if (revertPending && (int32_t)(now - revertAt) >= 0) {
    revertPending = 0;
    rate = oldRate;
    SetRate(rate);
  }
  if (now - lastValid >= IDLE_RESET_MS) Reset();
}

void FlasherEntry(void) {
  for (uint32_t *w = __bss_start; w < __bss_end; ++w) *w = 0;
  lastSeq = -1;
  ClockAndPins();
  flashEnd = FLASH_BASE + FLASH_SIZE_KB * 1024u;
  rate = header.rate;
  SetRate(rate);
  USART_CR1 = (1u << 13) | (1u << 12) | (1u << 10) | (1u << 3) | (1u << 2); /* 8 data + even */
  if (FLASH_CR & CR_LOCK) {
    FLASH_KEYR = 0x45670123u;
    FLASH_KEYR = 0xCDEF89ABu;
  }
  /* The first answer, unasked: the loader waits for it to know the flasher listens. */
  Hello(0);
  for (;;) {
    Tick();
    Poll();
    ProgStep();
  }
}
