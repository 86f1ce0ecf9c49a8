// Product name and versions the engine object gives its core.
#ifndef KIV_VERSION_H
#define KIV_VERSION_H

#define KIV_PRODUCT_NAME "KIV"
#define KIV_MAJOR_VERSION "4"
#define KIV_FULL_VERSION "4.1"

#endif
