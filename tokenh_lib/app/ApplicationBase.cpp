#include "tokenh_lib/app/ApplicationBase.h"

CApplicationBase::CApplicationBase() = default;

CApplicationBase::~CApplicationBase() = default;
