// MD5 compression, portable build.
#define MD5_BODY_NAME Md5Portable
#define MD5_BODY_ATTR
#include "algrithm/md5_body.inc"
