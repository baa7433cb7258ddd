/* The PLC driver library: settings records and the six calls programs use.
   Records are laid out byte for byte; every other byte belongs to the driver. */
#ifndef TARVO_H
#define TARVO_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Ethernet settings, 52 bytes. */
typedef struct storeENetDefault {
    unsigned char driverArea0[16]; /* 0: driver's own settings */
    char ipAddress[16];            /* 16: dotted-decimal text with its NUL */
    unsigned char driverArea1[4];  /* 32 */
    short commType;                /* 36: 0 Ethernet */
    unsigned char driverArea2[2];  /* 38 */
    int enabled;                   /* 40: 1 */
    unsigned char driverArea3[4];  /* 44 */
    int port;                      /* 48 */
} storeENetDefault;

/* Transfer record, 2280 bytes. */
typedef struct DECBTAG {
    unsigned char driverArea[38]; /* 0: driver's own bookkeeping */
    short count;                  /* 38: data bytes returned */
    unsigned char data[2240];     /* 40 */
} DECBTAG;

short TARVO_GetConfigComm_Enet(storeENetDefault* settings);
short TARVO_SetConfigComm_Enet(storeENetDefault* settings);
unsigned long TARVO_InitDriverEx(char* commType, void* scratch, unsigned long* scratchValue);
short TARVO_TypedRead(short type, short station, short file, short element, short size, DECBTAG* record);
short TARVO_MaskedWrite(short type, short station, short file, short element, short mask, short value,
                        DECBTAG* record);
void TARVO_Uninit(void);

#ifdef __cplusplus
}

static_assert(sizeof(storeENetDefault) == 52);
static_assert(offsetof(storeENetDefault, ipAddress) == 16);
static_assert(offsetof(storeENetDefault, commType) == 36);
static_assert(offsetof(storeENetDefault, enabled) == 40);
static_assert(offsetof(storeENetDefault, port) == 48);
static_assert(sizeof(DECBTAG) == 2280);
static_assert(offsetof(DECBTAG, count) == 38);
static_assert(offsetof(DECBTAG, data) == 40);
#endif

#endif
