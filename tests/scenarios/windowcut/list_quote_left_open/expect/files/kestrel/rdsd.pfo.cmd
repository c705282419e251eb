PFO.seed                                                    
datalist
1
d

PFO
VH? 

1
N
0
1994,2,3:4 1994,46,6:5                                                                                                  
1994,2,5:6 1994,46,8:5                                                                                                  
200000
N
quit
