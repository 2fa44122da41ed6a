/*
 * Joins two fresh UUIDs, 36 characters each with hyphens, without a separator.
 */
#include "control/api/apitoken.h"

#include <QUuid>

namespace ApiToken {

QString generate()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces) + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

}
