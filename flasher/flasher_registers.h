/* The registers of the F1 high-density controller that the RAM flasher uses, and their bits: the
 * reference manual (RM0008), sections RCC (7.3), FLASH (the flash programming manual PM0075,
 * 2.3-2.4 and 3), CRC (4.4), USART (27.6), GPIO (9.2), device electronic signature (30.1-30.2);
 * SysTick and SCB from the Cortex-M3 programming manual (PM0056, 4.4 and 4.5). */
#pragma once

#include <stdint.h>

#define REG(a) (*(volatile uint32_t*)(a))
#define REG16(a) (*(volatile uint16_t*)(a))

#define RCC_CR REG(0x40021000u)
#define RCC_CFGR REG(0x40021004u)
#define RCC_AHBENR REG(0x40021014u)
#define RCC_APB2ENR REG(0x40021018u)
#define FLASH_ACR REG(0x40022000u)
#define FLASH_KEYR REG(0x40022004u)
#define FLASH_SR REG(0x4002200Cu)
#define FLASH_CR REG(0x40022010u)
#define FLASH_AR REG(0x40022014u)
#define CRC_DR REG(0x40023000u)
#define CRC_CR REG(0x40023008u)
#define USART_SR REG(0x40013800u)
#define USART_DR REG(0x40013804u)
#define USART_BRR REG(0x40013808u)
#define USART_CR1 REG(0x4001380Cu)
#define GPIOA_CRH REG(0x40010804u)
#define SYST_CSR REG(0xE000E010u)
#define SYST_RVR REG(0xE000E014u)
#define SYST_CVR REG(0xE000E018u)
#define SCB_AIRCR REG(0xE000ED0Cu)
#define FLASH_SIZE_KB REG16(0x1FFFF7E0u)
#define UNIQUE_ID 0x1FFFF7E8u

#define FLASH_BASE 0x08000000u
#define PAGE_SIZE 2048u

#define SR_BSY 0x01u
#define SR_PGERR 0x04u
#define SR_WRPRTERR 0x10u
#define SR_EOP 0x20u
#define CR_PG 0x01u
#define CR_PER 0x02u
#define CR_MER 0x04u
#define CR_STRT 0x40u
#define CR_LOCK 0x80u

#define US_ORE 0x08u
#define US_NE 0x04u
#define US_FE 0x02u
#define US_PE 0x01u
#define US_RXNE 0x20u
#define US_TC 0x40u
#define US_TXE 0x80u
