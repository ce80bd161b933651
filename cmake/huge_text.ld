/* Pads the code segment of a program to a 2 MB boundary (its start is on one
   already: -z max-page-size=0x200000), so that each of its 2 MB pieces lies
   whole in its mapping and can be mapped from one huge page. */
SECTIONS
{
  .text.korv_huge_pad : { BYTE(0); . = ALIGN(0x200000); }
}
INSERT AFTER .fini;
