// The pieces of SQLGetTypeInfo's language batches, by id: a head that
// names and types the columns of the result, then one or more type rows
// each. Every piece is plain literals, so the batch means the same on every
// server version; the driver picks the pieces for the server and settings.
#include "tdsresources.h"

namespace tdsw {

// Sorted by id.
const BuiltInText kTypeInfoTexts[] = {
    {210,
     "select TYPE_NAME=convert(varchar(128),'text'),DATA_TYPE=convert(smallint,-1),PRECISION=convert(int,2"
     "147483647),LITERAL_PREFIX=convert(varchar(128),''''),LITERAL_SUFFIX=convert(varchar(128),''''),CREAT"
     "E_PARAMS=convert(varchar(128),NULL),NULLABLE=convert(smallint,1),CASE_SENSITIVE=convert(smallint,0),"
     "SEARCHABLE=convert(smallint,1),UNSIGNED_ATTRIBUTE=convert(smallint,NULL),MONEY=convert(smallint,0),A"
     "UTO_INCREMENT=convert(smallint,NULL),LOCAL_TYPE_NAME=convert(varchar(128),'text'),MINIMUM_SCALE=conv"
     "ert(smallint,NULL),MAXIMUM_SCALE=convert(smallint,NULL),SQL_DATA_TYPE=convert(smallint,-1),SQL_DATET"
     "IME_SUB=convert(smallint,NULL),NUM_PREC_RADIX=convert(int,NULL),INTERVAL_PRECISION=convert(smallint,"
     "NULL)"},
    {211,
     " union all select 'varchar(max)',-1,2147483647,'''','''',NULL,1,0,3,NULL,0,NULL,'varchar(max)',NULL,"
     "NULL,-1,NULL,NULL,NULL"},
    {212,
     "select TYPE_NAME=convert(varchar(128),'image'),DATA_TYPE=convert(smallint,-4),PRECISION=convert(int,"
     "2147483647),LITERAL_PREFIX=convert(varchar(128),'0x'),LITERAL_SUFFIX=convert(varchar(128),NULL),CREA"
     "TE_PARAMS=convert(varchar(128),NULL),NULLABLE=convert(smallint,1),CASE_SENSITIVE=convert(smallint,0)"
     ",SEARCHABLE=convert(smallint,0),UNSIGNED_ATTRIBUTE=convert(smallint,NULL),MONEY=convert(smallint,0),"
     "AUTO_INCREMENT=convert(smallint,NULL),LOCAL_TYPE_NAME=convert(varchar(128),'image'),MINIMUM_SCALE=co"
     "nvert(smallint,NULL),MAXIMUM_SCALE=convert(smallint,NULL),SQL_DATA_TYPE=convert(smallint,-4),SQL_DAT"
     "ETIME_SUB=convert(smallint,NULL),NUM_PREC_RADIX=convert(int,NULL),INTERVAL_PRECISION=convert(smallin"
     "t,NULL)"},
    {213,
     " union all select 'varbinary(max)',-4,2147483647,'0x',NULL,NULL,1,0,0,NULL,0,NULL,'varbinary(max)',N"
     "ULL,NULL,-4,NULL,NULL,NULL"},
    {214,
     "select TYPE_NAME=convert(varchar(128),'ntext'),DATA_TYPE=convert(smallint,-10),PRECISION=convert(int"
     ",1073741823),LITERAL_PREFIX=convert(varchar(128),'N'''),LITERAL_SUFFIX=convert(varchar(128),''''),CR"
     "EATE_PARAMS=convert(varchar(128),NULL),NULLABLE=convert(smallint,1),CASE_SENSITIVE=convert(smallint,"
     "0),SEARCHABLE=convert(smallint,1),UNSIGNED_ATTRIBUTE=convert(smallint,NULL),MONEY=convert(smallint,0"
     "),AUTO_INCREMENT=convert(smallint,NULL),LOCAL_TYPE_NAME=convert(varchar(128),'ntext'),MINIMUM_SCALE="
     "convert(smallint,NULL),MAXIMUM_SCALE=convert(smallint,NULL),SQL_DATA_TYPE=convert(smallint,-10),SQL_"
     "DATETIME_SUB=convert(smallint,NULL),NUM_PREC_RADIX=convert(int,NULL),INTERVAL_PRECISION=convert(smal"
     "lint,NULL)"},
    {215,
     " union all select 'nvarchar(max)',-10,1073741823,'N''','''',NULL,1,0,3,NULL,0,NULL,'nvarchar(max)',N"
     "ULL,NULL,-10,NULL,NULL,NULL union all select 'xml',-10,1073741823,'N''','''',NULL,1,0,0,NULL,0,NULL,"
     "'xml',NULL,NULL,-10,NULL,NULL,NULL"},
    {219,
     "select TYPE_NAME=convert(varchar(128),'uniqueidentifier'),DATA_TYPE=convert(smallint,-11),PRECISION="
     "convert(int,36),LITERAL_PREFIX=convert(varchar(128),''''),LITERAL_SUFFIX=convert(varchar(128),''''),"
     "CREATE_PARAMS=convert(varchar(128),NULL),NULLABLE=convert(smallint,1),CASE_SENSITIVE=convert(smallin"
     "t,0),SEARCHABLE=convert(smallint,2),UNSIGNED_ATTRIBUTE=convert(smallint,NULL),MONEY=convert(smallint"
     ",0),AUTO_INCREMENT=convert(smallint,NULL),LOCAL_TYPE_NAME=convert(varchar(128),'uniqueidentifier'),M"
     "INIMUM_SCALE=convert(smallint,NULL),MAXIMUM_SCALE=convert(smallint,NULL),SQL_DATA_TYPE=convert(small"
     "int,-11),SQL_DATETIME_SUB=convert(smallint,NULL),NUM_PREC_RADIX=convert(int,NULL),INTERVAL_PRECISION"
     "=convert(smallint,NULL)"},
    {220,
     " where 0=1"},
    {221,
     " union all select 'xml',-1,2147483647,'N''','''',NULL,1,0,0,NULL,0,NULL,'xml',NULL,NULL,-1,NULL,NULL"
     ",NULL"},
    {222,
     " union all select 'ntext',-1,1073741823,'N''','''',NULL,1,0,1,NULL,0,NULL,'ntext',NULL,NULL,-1,NULL,"
     "NULL,NULL"},
    {223,
     " union all select 'nvarchar(max)',-1,1073741823,'N''','''',NULL,1,0,3,NULL,0,NULL,'nvarchar(max)',NU"
     "LL,NULL,-1,NULL,NULL,NULL"},
    {224,
     " union all select 'nchar',1,4000,'N''','''','length',1,0,3,NULL,0,NULL,'nchar',NULL,NULL,1,NULL,NULL"
     ",NULL"},
    {225,
     " union all select 'nvarchar',12,4000,'N''','''','max length',1,0,3,NULL,0,NULL,'nvarchar',NULL,NULL,"
     "12,NULL,NULL,NULL"},
    {226,
     " union all select 'sysname',12,128,'N''','''',NULL,0,0,3,NULL,0,NULL,'sysname',NULL,NULL,12,NULL,NUL"
     "L,NULL"},
    {230,
     "select TYPE_NAME=convert(varchar(128),'sql_variant'),DATA_TYPE=convert(smallint,-150),PRECISION=conv"
     "ert(int,8000),LITERAL_PREFIX=convert(varchar(128),NULL),LITERAL_SUFFIX=convert(varchar(128),NULL),CR"
     "EATE_PARAMS=convert(varchar(128),NULL),NULLABLE=convert(smallint,1),CASE_SENSITIVE=convert(smallint,"
     "0),SEARCHABLE=convert(smallint,2),UNSIGNED_ATTRIBUTE=convert(smallint,NULL),MONEY=convert(smallint,0"
     "),AUTO_INCREMENT=convert(smallint,NULL),LOCAL_TYPE_NAME=convert(varchar(128),'sql_variant'),MINIMUM_"
     "SCALE=convert(smallint,0),MAXIMUM_SCALE=convert(smallint,0),SQL_DATA_TYPE=convert(smallint,-150),SQL"
     "_DATETIME_SUB=convert(smallint,NULL),NUM_PREC_RADIX=convert(int,10),INTERVAL_PRECISION=convert(small"
     "int,NULL)"},
    {231,
     " union all select 'uniqueidentifier',-11,36,'''','''',NULL,1,0,2,NULL,0,NULL,'uniqueidentifier',NULL"
     ",NULL,-11,NULL,NULL,NULL"},
    {232,
     " union all select 'xml',-10,1073741823,'N''','''',NULL,1,0,0,NULL,0,NULL,'xml',NULL,NULL,-10,NULL,NU"
     "LL,NULL"},
    {233,
     " union all select 'ntext',-10,1073741823,'N''','''',NULL,1,0,1,NULL,0,NULL,'ntext',NULL,NULL,-10,NUL"
     "L,NULL,NULL"},
    {234,
     " union all select 'nvarchar(max)',-10,1073741823,'N''','''',NULL,1,0,3,NULL,0,NULL,'nvarchar(max)',N"
     "ULL,NULL,-10,NULL,NULL,NULL"},
    {235,
     " union all select 'nvarchar',-9,4000,'N''','''','max length',1,0,3,NULL,0,NULL,'nvarchar',NULL,NULL,"
     "-9,NULL,NULL,NULL"},
    {236,
     " union all select 'sysname',-9,128,'N''','''',NULL,0,0,3,NULL,0,NULL,'sysname',NULL,NULL,-9,NULL,NUL"
     "L,NULL"},
    {237,
     " union all select 'nchar',-8,4000,'N''','''','length',1,0,3,NULL,0,NULL,'nchar',NULL,NULL,-8,NULL,NU"
     "LL,NULL"},
    {238,
     " union all select 'bit',-7,1,NULL,NULL,NULL,1,0,2,NULL,0,NULL,'bit',0,0,-7,NULL,NULL,NULL"},
    {239,
     " union all select 'tinyint',-6,3,NULL,NULL,NULL,1,0,2,1,0,0,'tinyint',0,0,-6,NULL,10,NULL"},
    {240,
     " union all select 'tinyint identity',-6,3,NULL,NULL,NULL,0,0,2,1,0,1,'tinyint identity',0,0,-6,NULL,"
     "10,NULL"},
    {241,
     " union all select 'bigint',-5,19,NULL,NULL,NULL,1,0,2,0,0,0,'bigint',0,0,-5,NULL,10,NULL"},
    {242,
     " union all select 'bigint identity',-5,19,NULL,NULL,NULL,0,0,2,0,0,1,'bigint identity',0,0,-5,NULL,1"
     "0,NULL"},
    {243,
     " union all select 'varbinary(max)',-4,2147483647,'0x',NULL,NULL,1,0,0,NULL,0,NULL,'varbinary(max)',N"
     "ULL,NULL,-4,NULL,NULL,NULL"},
    {244,
     " union all select 'image',-4,2147483647,'0x',NULL,NULL,1,0,0,NULL,0,NULL,'image',NULL,NULL,-4,NULL,N"
     "ULL,NULL"},
    {245,
     " union all select 'varbinary',-3,8000,'0x',NULL,'max length',1,0,2,NULL,0,NULL,'varbinary',NULL,NULL"
     ",-3,NULL,NULL,NULL"},
    {246,
     " union all select 'binary',-2,8000,'0x',NULL,'length',1,0,2,NULL,0,NULL,'binary',NULL,NULL,-2,NULL,N"
     "ULL,NULL"},
    {247,
     " union all select 'timestamp',-2,8,'0x',NULL,NULL,0,0,2,NULL,0,NULL,'timestamp',NULL,NULL,-2,NULL,NU"
     "LL,NULL"},
    {248,
     " union all select 'varchar(max)',-1,2147483647,'''','''',NULL,1,0,3,NULL,0,NULL,'varchar(max)',NULL,"
     "NULL,-1,NULL,NULL,NULL"},
    {249,
     " union all select 'text',-1,2147483647,'''','''',NULL,1,0,1,NULL,0,NULL,'text',NULL,NULL,-1,NULL,NUL"
     "L,NULL"},
    {250,
     " union all select 'char',1,8000,'''','''','length',1,0,3,NULL,0,NULL,'char',NULL,NULL,1,NULL,NULL,NU"
     "LL"},
    {251,
     " union all select 'numeric',2,38,NULL,NULL,'precision,scale',1,0,2,0,0,0,'numeric',0,38,2,NULL,10,NU"
     "LL"},
    {252,
     " union all select 'numeric() identity',2,38,NULL,NULL,'precision',0,0,2,0,0,1,'numeric() identity',0"
     ",0,2,NULL,10,NULL"},
    {253,
     " union all select 'decimal',3,38,NULL,NULL,'precision,scale',1,0,2,0,0,0,'decimal',0,38,3,NULL,10,NU"
     "LL"},
    {254,
     " union all select 'money',3,19,'$',NULL,NULL,1,0,2,0,1,0,'money',4,4,3,NULL,10,NULL"},
    {255,
     " union all select 'smallmoney',3,10,'$',NULL,NULL,1,0,2,0,1,0,'smallmoney',4,4,3,NULL,10,NULL"},
    {256,
     " union all select 'decimal() identity',3,38,NULL,NULL,'precision',0,0,2,0,0,1,'decimal() identity',0"
     ",0,3,NULL,10,NULL"},
    {257,
     " union all select 'int',4,10,NULL,NULL,NULL,1,0,2,0,0,0,'int',0,0,4,NULL,10,NULL"},
    {258,
     " union all select 'int identity',4,10,NULL,NULL,NULL,0,0,2,0,0,1,'int identity',0,0,4,NULL,10,NULL"},
    {259,
     " union all select 'smallint',5,5,NULL,NULL,NULL,1,0,2,0,0,0,'smallint',0,0,5,NULL,10,NULL"},
    {260,
     " union all select 'smallint identity',5,5,NULL,NULL,NULL,0,0,2,0,0,1,'smallint identity',0,0,5,NULL,"
     "10,NULL"},
    {261,
     " union all select 'float',6,53,NULL,NULL,NULL,1,0,2,0,0,0,'float',NULL,NULL,6,NULL,2,NULL"},
    {262,
     " union all select 'real',7,24,NULL,NULL,NULL,1,0,2,0,0,0,'real',NULL,NULL,7,NULL,2,NULL"},
    {263,
     " union all select 'datetime',93,23,'''','''',NULL,1,0,3,NULL,0,NULL,'datetime',3,3,9,3,NULL,NULL"},
    {264,
     " union all select 'smalldatetime',93,16,'''','''',NULL,1,0,3,NULL,0,NULL,'smalldatetime',0,0,9,3,NUL"
     "L,NULL"},
    {265,
     " union all select 'varchar',12,8000,'''','''','max length',1,0,3,NULL,0,NULL,'varchar',NULL,NULL,12,"
     "NULL,NULL,NULL"},
    {266,
     " union all select 'float',8,53,NULL,NULL,NULL,1,0,2,0,0,0,'float',NULL,NULL,8,NULL,2,NULL"},
};
// The count is taken from the array's size, so an added entry is counted without a change here. A
// search has to compare ids within this count and cannot compute an index from an id, because the
// ids have gaps: 215 is at index 5 but 219 is at index 6, not 9. New entries must keep the order
// by id. The heads convert 19 columns, and a piece that begins with " union all select" has to
// supply 19 values per row in the same order, since UNION ALL refuses selects of different widths.
const int kTypeInfoTextCount = static_cast<int>(sizeof kTypeInfoTexts / sizeof kTypeInfoTexts[0]);

}  // namespace tdsw
