/*
 * Names class A by a forward declaration only, so this header includes no other header.
 */
#pragma once
class A;
