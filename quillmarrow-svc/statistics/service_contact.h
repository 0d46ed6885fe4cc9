// One TCP endpoint row: a listening socket or live connection of the live
// connection list, or a recent contact read from the connection history.
// The record is shared with the database's stored-contact reader, which
// defines it.
#pragma once

#include "database/service_contact_records.h"
